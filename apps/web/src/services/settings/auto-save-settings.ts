/**
 * The "Auto-Save" preferences steer the page's autosave service: the switch turns its saving on and
 * off, and "Save every" is how far apart the records it keeps are (the newest one is rewritten with
 * every save until it is that old).
 */
import { autoSaveService, type AutoSave, type AutoSaveConfig } from '@/project/storage/auto-save';
import { useSettingsStore } from './settings-store';

type AutoSavePreferences = { autoSave: boolean; autoSaveInterval: number };

export const autoSaveConfigOf = ({ autoSave, autoSaveInterval }: AutoSavePreferences): Partial<AutoSaveConfig> => ({
  enabled: autoSave,
  recordInterval: autoSaveInterval * 60_000,
});

/** Applies the preferences to the service now and on every change; gives the function that stops following. */
export function followAutoSaveSettings(service: Pick<AutoSave, 'updateConfig'> = autoSaveService): () => void {
  service.updateConfig(autoSaveConfigOf(useSettingsStore.getState()));
  return useSettingsStore.subscribe((state, previous) => {
    if (state.autoSave !== previous.autoSave || state.autoSaveInterval !== previous.autoSaveInterval) service.updateConfig(autoSaveConfigOf(state));
  });
}
