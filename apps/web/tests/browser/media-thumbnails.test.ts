// The library's stills of the H.264 files of the fixture corpus, imported through the project store
// as the user imports them, are pictures of the file: none is black (testsrc2 and the red file are
// bright everywhere). WebKitGTK's decoded frames can draw black on a canvas, so this holds there
// only when the stills are made from the frames' pixels.
import { describe, expect, it } from 'vitest';
import { openModulePage } from './module-page';
import { ensureMediaFixtures } from '../fixtures/media-fixtures';

describe('thumbnails of H.264 files', () => {
  it('are not black for any file of the corpus', async () => {
    ensureMediaFixtures();
    const page = await openModulePage({ store: '/src/state/project-store.ts' });
    try {
      const names = ['playback-h264-aac-2s.mp4', 'h264-aac-1080p.mp4', 'phone-rotated-aac.mp4', 'same-size-red.mp4', 'h264-720p-2997-5.1-3s.mp4'];
      const found = await page.page.evaluate(async (list) => {
        const { projectStore } = (window as unknown as { store: typeof import('@/state/project-store') }).store;
        /** The mean of R, G and B over the still, and the darkest of its 4x4 cells. */
        const measure = async (url: string) => {
          const image = new Image();
          image.src = url;
          await image.decode();
          const canvas = new OffscreenCanvas(4, 4);
          const ctx = canvas.getContext('2d')!;
          ctx.drawImage(image, 0, 0, 4, 4);
          const data = ctx.getImageData(0, 0, 4, 4).data;
          const cells = Array.from({ length: 16 }, (_, i) => (data[i * 4]! + data[i * 4 + 1]! + data[i * 4 + 2]!) / 3);
          return Math.round(cells.reduce((a, b) => a + b, 0) / 16);
        };
        const out: Record<string, { imported: boolean; stills: number[] }> = {};
        for (const name of list) {
          const blob = await (await fetch(`/tests/fixtures/generated/${name}`)).blob();
          const result = await projectStore.getState().importMedia(new File([blob], name, { type: 'video/mp4' }));
          const item = projectStore.getState().project.mediaLibrary.items.find((m) => m.name === name);
          const urls = (item?.filmstripThumbnails ?? []).map((t) => t.url);
          out[name] = { imported: result.success, stills: await Promise.all(urls.map(measure)) };
        }
        return out;
      }, names);
      for (const name of names) {
        expect(found[name]!.imported, name).toBe(true);
        expect(found[name]!.stills.length, `${name}: stills`).toBeGreaterThan(0);
        // testsrc2 averages about 120 and the rotated file, letterboxed, about 40; a black still is below 5.
        expect(Math.min(...found[name]!.stills), `${name}: the darkest still`).toBeGreaterThan(20);
      }
    } finally {
      await page.close();
    }
  }, 240_000);
});
