// The frame interpolation engine in a real engine (the shell lane included): its worker loads the
// flow kernel from the page's assets (in the shell the shell makes the frames natively), and the
// in-between frame it gives is the script estimator's warp of the same pair, pixel for pixel; a
// repeated pair is served from its flow cache.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WITH_CHANNEL, openChannelModulePage as openModulePage, type ModulePage } from './channel-module-page';

type Modules = {
  flow: typeof import('@/engines/motion/optical-flow');
  interpolation: typeof import('@/engines/motion/frame-interpolation');
  frames: typeof import('../fixtures/wave-frames');
};

describe('frame interpolation in a real engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({ flow: '/src/engines/motion/optical-flow.ts', interpolation: '/src/engines/motion/frame-interpolation.ts', frames: '/tests/fixtures/wave-frames.ts' });
  });
  afterAll(() => page?.close());

  it('moves both frames along their flow in the worker, as the script does, and keeps the field', async () => {
    const result = await page.run(async () => {
      const { flow, interpolation, frames } = window as unknown as Modules;
      const [w, h] = [160, 96];
      const a = frames.waveFrame(w, h, 0, 0);
      const b = frames.waveFrame(w, h, 4, -2);
      const engine = new interpolation.FrameInterpolationEngine();
      engine.setQuality('low');
      const [ba, bb] = [await frames.bitmapOf(a), await frames.bitmapOf(b)];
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
        native: engine.usesNative(),
      };
    });
    expect(result).toEqual({ methods: ['optical-flow', 'optical-flow', 'optical-flow'], cachedAfterFirst: true, keptAtSameQuality: true, clearedByNewQuality: true, differing: [0, 0, 0], onCallersSurface: true, moving: true, native: WITH_CHANNEL });
  });

  it('comes as close to the true middle frame as the page\'s worker, at every quality', async () => {
    const result = await page.run(async () => {
      const { interpolation, frames } = window as unknown as Modules;
      const [w, h] = [320, 180];
      const [a, b, middle] = [await frames.bitmapOf(frames.waveFrame(w, h, 0, 0)), await frames.bitmapOf(frames.waveFrame(w, h, 6, -3)), frames.waveFrame(w, h, 3, -1.5).data];
      const ctx = new OffscreenCanvas(w, h).getContext('2d')!;
      // PSNR of the colour channels away from the edges, where neither frame shows what the middle does.
      const psnr = (surface: CanvasImageSource) => {
        ctx.clearRect(0, 0, w, h);
        ctx.drawImage(surface, 0, 0);
        const got = ctx.getImageData(0, 0, w, h).data;
        let sum = 0;
        let n = 0;
        for (let y = 16; y < h - 16; y++) {
          for (let x = 16; x < w - 16; x++) {
            for (let c = 0; c < 3; c++) {
              const d = got[(y * w + x) * 4 + c]! - middle[(y * w + x) * 4 + c]!;
              sum += d * d;
              n++;
            }
          }
        }
        return 10 * Math.log10((255 * 255 * n) / Math.max(sum, 1e-9));
      };
      const engines = { editor: new interpolation.FrameInterpolationEngine(), worker: new interpolation.FrameInterpolationEngine(undefined, { native: false }) };
      // The page's own path without the GPU, whose estimator differs.
      Object.defineProperty(Navigator.prototype, 'gpu', { get: () => undefined, configurable: true });
      const rows = [];
      for (const quality of ['low', 'medium', 'high'] as const) {
        const row: Record<string, number | string | boolean> = { quality };
        for (const [name, engine] of Object.entries(engines)) {
          engine.setQuality(quality);
          const made = await engine.interpolate(a, b, 0.5, quality, 0, 1 / 30);
          row[name] = made.method === 'optical-flow' ? Number(psnr(made.frame).toFixed(2)) : made.method;
        }
        rows.push(row);
      }
      const native = engines.editor.usesNative();
      for (const engine of Object.values(engines)) engine.dispose();
      return { rows, native };
    });
    expect(result.native).toBe(WITH_CHANNEL);
    for (const row of result.rows) {
      expect(typeof row.editor, JSON.stringify(row)).toBe('number');
      expect(row.editor as number, JSON.stringify(row)).toBeGreaterThanOrEqual(row.worker as number);
    }
  });
});
