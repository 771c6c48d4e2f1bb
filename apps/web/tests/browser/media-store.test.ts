// The project store's media library against the real bridge, engines and IndexedDB (either engine),
// across a page reload.
import { describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, evaluateWithLogs } from './harness';
import { useMediaTestPage } from '../fixtures/media-fixtures';

type PageGlobals = { __import(path: string): Promise<never>; fixture(name: string, type: string): Promise<File> };

describe(`project store media library in ${ENGINE}`, () => {
  const media = useMediaTestPage();


  const run = <T>(fn: () => Promise<T>): Promise<T> => evaluateWithLogs(media.page, media.logs, fn);

  // In the shell this needs the control driver: a WebDriver-controlled web view gets WebKit's ephemeral
  // automation storage, whose IndexedDB refuses Blobs.
  it.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')('imports with stills and waveform, and keeps the data of deleted media that an undo brings back across a reload', async () => {
    const imported = await run(async () => {
      const w = window as unknown as PageGlobals;
      const { projectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const { loadMediaBlob } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
      const store = projectStore.getState;
      const webm = await w.fixture('vp8-opus.webm', 'video/webm');
      const png = await w.fixture('still.png', 'image/png');
      const video = await store().importMedia(webm);
      const image = await store().importMedia(png);
      const items = store().project.mediaLibrary.items;
      const deleted = await store().deleteMedia(video.actionId!);
      // Let the background deletion of the stored blob finish before undoing.
      for (let i = 0; i < 50 && (await loadMediaBlob(video.actionId!)) !== null; i++) await new Promise((r) => setTimeout(r, 20));
      const goneBeforeUndo = (await loadMediaBlob(video.actionId!)) === null;
      const undone = await store().undo();
      for (let i = 0; i < 50 && (await loadMediaBlob(video.actionId!)) === null; i++) await new Promise((r) => setTimeout(r, 20));
      return {
        video,
        image,
        items: items.map((m) => ({ type: m.type, name: m.name, thumb: m.thumbnailUrl?.slice(0, 5), strip: m.filmstripThumbnails?.length ?? 0, peaks: m.waveformData?.length ?? 0, width: m.metadata.width })),
        deleted: deleted.success,
        goneBeforeUndo,
        undone: undone.success,
        size: webm.size,
      };
    });
    expect(imported.video.success).toBe(true);
    expect(imported.image.success).toBe(true);
    expect(imported.items).toEqual([
      { type: 'video', name: 'vp8-opus.webm', thumb: 'blob:', strip: 10, peaks: expect.closeTo(100, -1), width: 320 },
      { type: 'image', name: 'still.png', thumb: 'data:', strip: 1, peaks: 0, width: 640 },
    ]);
    expect(imported).toMatchObject({ deleted: true, goneBeforeUndo: true, undone: true });

    await media.page.reload();
    const stored = await media.page.evaluate(async (id) => {
      const w = window as unknown as PageGlobals;
      const { loadMediaBlob } = (await w.__import('/src/project/storage/storage-engine.ts')) as typeof import('@/project/storage/storage-engine');
      const blob = await loadMediaBlob(id);
      return blob ? { size: blob.size, type: blob.type } : null;
    }, imported.video.actionId!);
    expect(stored).toEqual({ size: imported.size, type: 'video/webm' });
  });
});
