import { describe, expect, it } from 'vitest';
import { ExportPresetManager } from '@/engines/export/export-presets';
import type { DeviceProfile } from '@/engines/export/device-profile';
import { activeSettings, estimatedBytes, formatClock, formatSize, initialCustomSettings, presetsForFilter, projectOrientation } from './export-dialog-logic';

const storage = { getItem: () => null, setItem: () => undefined };
const manager = new ExportPresetManager(storage);
const ids = (width: number, height: number, filter = 'recommended') => presetsForFilter(manager, filter, width, height).map((p) => p.id);

describe('export dialog', () => {
  it('offers the presets of the project\'s orientation', () => {
    expect(ids(1080, 1920)).toEqual(['youtube-shorts', 'tiktok', 'instagram-reels', 'instagram-story']);
    expect(ids(1000, 1000)).toEqual(['instagram-feed']);
    expect(ids(2350, 1000)).toHaveLength(manager.getAllPresets().filter((p) => p.aspectRatio === '16:9').length);
    expect(projectOrientation(1333, 1000)).toBe('horizontal');
    expect(ids(1, 1, 'Audio')).toEqual(['audio-mp3-320', 'audio-wav', 'audio-aac']);
  });

  it('estimates the size from the active bit rate', () => {
    const custom = initialCustomSettings(1920, 1080);
    expect(formatSize(estimatedBytes('presets', null, custom, 90))).toBe('160.9 MB');
    expect(formatClock(90)).toBe('1:30');
    const wav = manager.getPreset('audio-wav')!;
    expect(estimatedBytes('presets', wav, custom, 1)).toBe(1000000);
    expect(estimatedBytes('custom', wav, custom, 1)).toBe(1875000);
    // An encoder that wrote 7 times the rate it was given here says so in the next size.
    const measured = { exportSpeeds: { [custom.codec]: { pixelsPerSecond: 1, bitrateRatio: 7, measuredAt: 0 } } } as unknown as DeviceProfile;
    expect(estimatedBytes('custom', null, custom, 1, measured)).toBe(7 * 1875000);
    expect([formatSize(1000), formatSize(3 * 1024 ** 3)]).toEqual(['1.0 KB', '3.00 GB']);
    expect(activeSettings('presets', null, custom)).toBe(custom);
    expect(activeSettings('presets', wav, custom)).toBe(wav.settings);
    expect(activeSettings('custom', wav, custom)).toBe(custom);
  });
});
