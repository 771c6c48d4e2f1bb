// The frame interpolation engine in a real engine (the shell lane included): its worker loads the
// flow kernel from the page's assets, and the in-between frame it gives is the script estimator's
// warp of the same pair, pixel for pixel; a repeated pair is served from its flow cache.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

type Modules = {
  flow: typeof import('@/engines/motion/optical-flow');
  interpolation: typeof import('@/engines/motion/frame-interpolation');
};

describe('frame interpolation in a real engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({ flow: '/src/engines/motion/optical-flow.ts', interpolation: '/src/engines/motion/frame-interpolation.ts' });
  });
  afterAll(() => page?.close());

  it('moves both frames along their flow in the worker, as the script does, and keeps the field', async () => {
    const result = await page.run(async () => {
      const { flow, interpolation } = window as unknown as Modules;
      const [w, h] = [160, 96];
      const frame = (dx: number, dy: number) => {
        const data = new Uint8ClampedArray(w * h * 4);
        for (let y = 0; y < h; y++) {
          for (let x = 0; x < w; x++) {
            const [u, v] = [x - dx, y - dy];
            const g = 128 + 60 * Math.sin(u * 0.21 + Math.sin(v * 0.13) * 3) + 50 * Math.sin(v * 0.17 + Math.sin(u * 0.11) * 2);
            data.set([g, 255 - g, (u * v) & 255, 255], (y * w + x) * 4);
          }
        }
        return { data, width: w, height: h };
      };
      const a = frame(0, 0);
      const b = frame(4, -2);
      const bitmap = (img: { data: Uint8ClampedArray }) => createImageBitmap(new ImageData(img.data as Uint8ClampedArray<ArrayBuffer>, w, h));
      const engine = new interpolation.FrameInterpolationEngine();
      engine.setQuality('low');
      const [ba, bb] = [await bitmap(a), await bitmap(b)];
      const read = (image: CanvasImageSource) => {
        const canvas = new OffscreenCanvas(w, h);
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, w, h).data;
      };
      // Each in-between frame is read before the next call draws over the engine's output.
      const first = await engine.interpolate(ba, bb, 0.5, 'm', 0, 1 / 30);
      const firstPixels = read(first.frame);
      const cachedAfterFirst = engine.hasCachedField('m', 0, 1 / 30);
      // The second frame on a surface of the caller's, the pair's buffers back from the worker.
      const into = new OffscreenCanvas(1, 1);
      const second = await engine.interpolate(ba, bb, 0.25, 'm', 0, 1 / 30, into);
      const secondPixels = read(second.frame);
      // A new pair is read into the buffers the worker handed back.
      const third = await engine.interpolate(bb, ba, 0.5, 'm', 1 / 30, 2 / 30, into);
      const thirdPixels = read(third.frame);
      const preset = flow.INTERPOLATION_QUALITY_PRESETS.low;
      const field = flow.computeFlowFieldScript(a, b, preset);
      const expected = (t: number) => flow.warpAndBlendScript(a, b, field, preset.blockSize, t, new Uint8ClampedArray(w * h * 4));
      const differing = (got: Uint8ClampedArray, want: Uint8ClampedArray) => got.reduce((n, v, i) => n + (v !== want[i] ? 1 : 0), 0);
      engine.setQuality('low');
      const keptAtSameQuality = engine.hasCachedField('m', 0, 1 / 30);
      engine.setQuality('high');
      return {
        methods: [first.method, second.method, third.method],
        cachedAfterFirst,
        keptAtSameQuality,
        clearedByNewQuality: !engine.hasCachedField('m', 0, 1 / 30),
        differing: [differing(firstPixels, expected(0.5)), differing(secondPixels, expected(0.25)), differing(thirdPixels, flow.warpAndBlendScript(b, a, flow.computeFlowFieldScript(b, a, preset), preset.blockSize, 0.5, new Uint8ClampedArray(w * h * 4)))],
        onCallersSurface: second.frame === into && third.frame === into,
        moving: Array.from(field.vectors).some((v) => v !== 0),
      };
    });
    expect(result).toEqual({ methods: ['optical-flow', 'optical-flow', 'optical-flow'], cachedAfterFirst: true, keptAtSameQuality: true, clearedByNewQuality: true, differing: [0, 0, 0], onCallersSurface: true, moving: true });
  });
});
