import { describe, expect, it, vi } from 'vitest';
import { CUSTOM_PRESETS_KEY, ExportPresetManager } from './export-presets';

function memoryStorage(initial?: string) {
  const values = new Map<string, string>(initial === undefined ? [] : [[CUSTOM_PRESETS_KEY, initial]]);
  return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), values };
}

describe('export preset catalogue', () => {
  it('holds 29 built-in presets, recommended ones and platforms in order', () => {
    const manager = new ExportPresetManager(memoryStorage());
    const all = manager.getAllPresets();
    expect(all).toHaveLength(29);
    expect([all[0]!.id, all[28]!.id]).toEqual(['youtube-4k', 'audio-aac']);
    expect(manager.getRecommendedPresets().map((p) => p.id)).toEqual(['youtube-4k', 'tiktok', 'broadcast-4k-master', 'web-hd', 'archive-4k-prores']);
    expect(manager.getPlatforms()).toEqual(['YouTube', 'TikTok', 'Instagram', 'Twitter', 'Facebook', 'LinkedIn', 'Broadcast', 'Web', 'Archive', 'Audio']);
    const audio = manager.getPresetsByPlatform('Audio');
    expect(audio.map((p) => p.id)).toEqual(['audio-mp3-320', 'audio-wav', 'audio-aac']);
    expect(audio.every((p) => p.aspectRatio === undefined && !('width' in p.settings))).toBe(true);
    expect(manager.getPreset('tiktok')).toMatchObject({ maxDuration: 180, maxFileSize: 287 * 1024 * 1024, settings: { width: 1080, height: 1920, frameRate: 60, keyframeInterval: 30 } });
    expect(manager.getPreset('broadcast-4k-prores-hq')!.settings).toMatchObject({ proresProfile: 'hq', audioSettings: { format: 'wav', bitrate: 0, bitDepth: 24 } });
  });

  it.each([
    ['not JSON', '{not json'],
    ['not a list', '{"id":"custom-1"}'],
    ['an entry without settings', '[{"id":"custom-1","name":"x","platform":"Custom","aspectRatio":"16:9"}]'],
    ['an entry that is not a record', '[null]'],
    ['an entry with settings that are not a record', '[{"id":"custom-1","name":"x","settings":"mp4"}]'],
  ])('a stored value that is %s logs the failure and leaves the built-in list', (_case, stored) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const manager = new ExportPresetManager(memoryStorage(stored));
    expect(manager.getAllPresets()).toHaveLength(29);
    expect(error).toHaveBeenCalledWith('[ExportPresets] Failed to load custom presets:', expect.anything());
    error.mockRestore();
  });

  it('duplicates, updates and deletes custom presets, storing and notifying each change', () => {
    const storage = memoryStorage();
    const manager = new ExportPresetManager(storage, () => 1000);
    const listener = vi.fn();
    manager.subscribe(listener);
    const copy = manager.duplicatePreset('tiktok', 'My TikTok')!;
    expect(copy).toMatchObject({ name: 'My TikTok', category: 'custom', platform: 'Custom', settings: manager.getPreset('tiktok')!.settings });
    expect(copy.id).toBe('custom-1000');
    expect(manager.duplicatePreset('web-hd', 'Second')!.id).toBe('custom-1001');
    expect(manager.getPlatforms().at(-1)).toBe('Custom');
    expect(manager.updateCustomPreset('tiktok', { name: 'x' })).toBe(false);
    expect(manager.updateCustomPreset(copy.id, { name: 'Renamed' })).toBe(true);
    expect(JSON.parse(storage.values.get(CUSTOM_PRESETS_KEY)!)[0].name).toBe('Renamed');
    expect(manager.deleteCustomPreset(copy.id)).toBe(true);
    expect(manager.deleteCustomPreset(copy.id)).toBe(false);
    expect(listener).toHaveBeenCalledTimes(4);
    expect(new ExportPresetManager(storage).getAllPresets()).toHaveLength(30);
    expect(manager.duplicatePreset('nope', 'x')).toBeUndefined();
  });
});
