import { beforeEach, describe, expect, it, vi } from 'vitest';

const outcomes = new Map<string, object>();
vi.mock('@/state/project-store', () => ({
  projectStore: { getState: () => ({ importMedia: async (file: File) => outcomes.get(file.name) }) },
}));

const { importMediaFilesWithNotices } = await import('./import-media');
const { useNotificationStore } = await import('@/ui/toast');

describe('a batch import', () => {
  beforeEach(() => useNotificationStore.getState().clearAll());

  it('gives each refused or damaged file its own toast that stays until dismissed', async () => {
    outcomes.set('good.mp4', { success: true });
    outcomes.set('broken.mp4', { success: false, error: { message: 'This file holds no picture' } });
    outcomes.set('cut.mp4', { success: true, warnings: ['The file is damaged'] });
    outcomes.set('empty.mp4', { success: false, error: { message: 'This file is empty.' } });
    const results = await importMediaFilesWithNotices(['good.mp4', 'broken.mp4', 'cut.mp4', 'empty.mp4'].map((n) => new File(['x'], n)));
    expect(results.map((r) => r.success)).toEqual([true, false, true, false]);
    const shown = useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.duration]);
    expect(shown).toEqual([
      ['error', 'Could not import broken.mp4', 0],
      ['warning', 'cut.mp4 was imported with problems', 0],
      ['error', 'Could not import empty.mp4', 0],
    ]);
  });
});
