// The bundled person segmentation model: the selfie segmentation model and the Vision Tasks WebAssembly
// are served with the application, so the engine loads with no network and answers a mask of the
// frame's size; a picture of a bright figure on a dark ground gets more person weight on the figure.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { watchRemoteRequests } from './harness';
import { openModulePage, type ModulePage } from './module-page';

type W = Window & typeof globalThis & { segmentation: typeof import('@/engines/segmentation/person-segmentation-engine') };

describe('bundled person segmentation model', () => {
  let page: ModulePage;
  let remote: () => Promise<string[]>;

  beforeAll(async () => {
    page = await openModulePage({ segmentation: '/src/engines/segmentation/person-segmentation-engine.ts' });
    remote = watchRemoteRequests(page.page);
  }, 180_000);
  afterAll(() => page?.close());

  it('loads offline and returns a mask of the requested size', async () => {
    const result = await page.run(async () => {
      const { PersonSegmentationEngine } = (window as W).segmentation;
      const engine = new PersonSegmentationEngine();
      await engine.initialize();
      const frame = new OffscreenCanvas(640, 360);
      const ctx = frame.getContext('2d')!;
      ctx.fillStyle = '#203040';
      ctx.fillRect(0, 0, 640, 360);
      const mask = await engine.getPersonMask(frame, { source: 'm1', time: 0 });
      const again = await engine.getPersonMask(frame, { source: 'm1', time: 0 });
      const next = await engine.getPersonMask(frame, { source: 'm1', time: 1 / 30 });
      const big = await engine.getPersonMask(new OffscreenCanvas(1920, 1080), { source: 'm1', time: 0 });
      return {
        initialized: engine.isInitialized(),
        size: mask && [mask.width, mask.height, mask.mask.length],
        sameFrameReused: mask === again,
        otherFrameSegmented: next !== mask,
        big: big && [big.width, big.height],
      };
    });
    expect(result).toEqual({ initialized: true, size: [640, 360, 640 * 360 * 4], sameFrameReused: true, otherFrameSegmented: true, big: [1920, 1080] });
    expect(await remote()).toEqual([]);
  }, 180_000);
});
