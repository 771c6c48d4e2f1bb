import { afterEach, describe, expect, it } from 'vitest';
import type { AutoSaveConfig } from '@/project/storage/auto-save';
import { followAutoSaveSettings } from './auto-save-settings';
import { useSettingsStore } from './settings-store';

describe('the auto-save preferences steer the autosave service', () => {
  afterEach(() => useSettingsStore.setState({ autoSave: true, autoSaveInterval: 5 }));

  it('applies the switch and the interval at once and on every change, until it stops following', () => {
    const applied: Partial<AutoSaveConfig>[] = [];
    useSettingsStore.setState({ autoSave: false, autoSaveInterval: 10 });
    const stop = followAutoSaveSettings({ updateConfig: (config) => applied.push(config) });
    expect(applied).toEqual([{ enabled: false, recordInterval: 600_000 }]);

    useSettingsStore.getState().setAutoSave(true);
    useSettingsStore.getState().setAutoSaveInterval(2);
    // A preference the service does not follow changes nothing.
    useSettingsStore.getState().setDefaultAggregator('freepik');
    expect(applied.slice(1)).toEqual([
      { enabled: true, recordInterval: 600_000 },
      { enabled: true, recordInterval: 120_000 },
    ]);

    stop();
    useSettingsStore.getState().setAutoSave(false);
    expect(applied).toHaveLength(3);
  });
});
