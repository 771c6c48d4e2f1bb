import { beforeEach, describe, expect, it, vi } from 'vitest';

const outcomes = new Map<string, object>();
vi.mock('@/state/project-store', () => ({
  projectStore: { getState: () => ({ importMedia: async (file: File) => outcomes.get(file.name) }) },
}));

const { importMediaFilesWithNotices } = await import('./import-media');
const { useNotificationStore } = await import('@/ui/toast');
const { TRANSCODE_WARNING } = await import('@/engines/media/media-import-service');

describe('a batch import', () => {
  beforeEach(() => useNotificationStore.getState().clearAll());

  it('gives each refused or damaged file its own toast that stays until dismissed', async () => {
    outcomes.set('good.mp4', { success: true });
    outcomes.set('broken.mp4', { success: false, error: { message: 'This file holds no picture' } });
    outcomes.set('cut.mp4', { success: true, warnings: ['The file is damaged'] });
    outcomes.set('empty.mp4', { success: false, error: { message: 'This file is empty.' } });
    // Converted cleanly: no problem to tell of. Converted and damaged: the damage is told, not the conversion.
    outcomes.set('clean.avi', { success: true, warnings: [TRANSCODE_WARNING] });
    outcomes.set('cut.avi', { success: true, warnings: [TRANSCODE_WARNING, 'The picture is damaged after 0:02; the rest may not play.'] });
    const names = ['good.mp4', 'broken.mp4', 'cut.mp4', 'empty.mp4', 'clean.avi', 'cut.avi'];
    const results = await importMediaFilesWithNotices(names.map((n) => new File(['x'], n)));
    expect(results.map((r) => r.success)).toEqual([true, false, true, false, true, true]);
    const shown = useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.duration, n.message]);
    expect(shown).toEqual([
      ['error', 'Could not import broken.mp4', 0, 'This file holds no picture'],
      ['warning', 'cut.mp4 was imported with problems', 0, 'The file is damaged'],
      ['error', 'Could not import empty.mp4', 0, 'This file is empty.'],
      ['warning', 'cut.avi was imported with problems', 0, 'The picture is damaged after 0:02; the rest may not play.'],
    ]);
  });
});
