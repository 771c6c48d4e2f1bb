// Clip pictures processed on the WebGL2 context against the script passes, pixel by pixel, on a
// fixture that runs through every level of each channel.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { WEB_ROOT } from './harness';
import { openModulePage, type ModulePage } from './module-page';

type Helpers = {
  fx: typeof import('@/engines/effects/video-effects-engine');
  picture: typeof import('@/engines/effects/clip-picture');
  kernels: typeof import('@/engines/effects/pixel-kernels');
};

/** The cases that run several steps one after the other. */
const CHAINS = new Set(['graded', 'effects', 'both']);

describe('clip pictures on WebGL2', () => {
  let m: ModulePage;

  beforeAll(async () => {
    execFileSync('bash', [path.join(WEB_ROOT, '../../scripts/build-wasm.sh')]);
    m = await openModulePage({ fx: '/src/engines/effects/video-effects-engine.ts', picture: '/src/engines/effects/clip-picture.ts', kernels: '/src/engines/effects/pixel-kernels.ts' });
  });

  afterAll(async () => {
    await m?.close();
  });

  it('matches the script passes within two levels for each grading step and per-pixel effect (chains in all but a hundredth of the channels), and leaves neighbour effects to the canvas', async () => {
    const result = await m.run(async () => {
      const h = window as unknown as Helpers;
      const W = 128;
      const H = 96;
      const data = new Uint8ClampedArray(W * H * 4);
      for (let y = 0; y < H; y++)
        for (let x = 0; x < W; x++) {
          // red and green sweep every level across the picture, blue varies against both; the last rows are half transparent
          const i = (y * W + x) * 4;
          data.set([(x * 2 + (y & 1)) & 255, (y * 8 + (x >> 4)) & 255, (x * 3 + y * 5) & 255, y >= H - 4 ? 180 : 255], i);
        }
      const image = await createImageBitmap(new ImageData(data, W, H));
      const n = 33;
      const lut = new Uint8Array(n ** 3 * 3);
      for (let b = 0; b < n; b++)
        for (let g = 0; g < n; g++)
          for (let r = 0; r < n; r++) {
            const [fr, fg, fb] = [r / (n - 1), g / (n - 1), b / (n - 1)];
            lut.set([255 * fr ** 0.8, 255 * (0.7 * fg + 0.3 * fr * fb), 255 * (1 - (1 - fb) ** 1.5)].map(Math.round), ((b * n + g) * n + r) * 3);
          }
      const e = (type: string, params: Record<string, unknown>) => ({ type, enabled: true, params });
      const grading = {
        colorWheels: { shadows: { r: 0.05, g: -0.02, b: 0.08 }, midtones: { r: -0.03, g: 0.04, b: 0 }, highlights: { r: 0.02, g: 0, b: -0.05 }, shadowsLift: 0.03, midtonesGamma: 1.2, highlightsGain: 0.9 },
        curves: { rgb: [{ x: 0.3, y: 0.25 }, { x: 0.7, y: 0.8 }], red: [{ x: 0, y: 0.05 }, { x: 1, y: 0.95 }], green: [], blue: [{ x: 0.5, y: 0.55 }] },
        lut: { data: lut, size: n, intensity: 0.8 },
        hsl: { hue: [20, -15, 0, 30, 0, -40, 10, 0], saturation: [0.1, 0, -0.2, 0, 0.15, 0, 0, -0.1], luminance: [0, 0.05, 0, -0.05, 0, 0, 0.1, 0] },
        temperature: 25,
        tint: -12,
      };
      const cases: Record<string, { effects: ReturnType<typeof e>[]; colorGrading?: typeof grading | Partial<typeof grading> }> = {
        wheels: { effects: [], colorGrading: { colorWheels: grading.colorWheels } },
        curves: { effects: [], colorGrading: { curves: grading.curves } },
        lut: { effects: [], colorGrading: { lut: grading.lut } },
        hsl: { effects: [], colorGrading: { hsl: grading.hsl } },
        graded: { effects: [], colorGrading: grading },
        effects: {
          effects: [
            e('brightness', { value: 12 }),
            e('contrast', { value: 1.25 }),
            e('saturation', { value: 0.7 }),
            e('hue', { rotation: 25 }),
            e('vignette', { amount: 60, midpoint: 0.4, feather: 0.25 }),
            e('tonal', { shadows: 0.2, midtones: -0.1, highlights: 0.15 }),
            e('chromaKey', { keyColor: { r: 0.1, g: 0.9, b: 0.2 }, tolerance: 0.35 }),
            e('temperature', { value: -30 }),
          ],
          colorGrading: { curves: grading.curves, tint: 20 },
        },
        both: { effects: [e('contrast', { value: 0.8 }), e('tint', { value: 10 })], colorGrading: grading },
        key: { effects: [e('chromaKey', { keyColor: { r: 0.1, g: 0.9, b: 0.2 }, tolerance: 0.35, edgeSoftness: 0.2, spillSuppression: 0.8 })] },
      };
      const gpu = new h.fx.VideoEffectsEngine();
      await gpu.initialize();
      const reference = new h.fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'script', pixelFilters: true });
      await reference.initialize();
      const pixels = (picture: CanvasImageSource & { width: number; height: number }) => {
        const ctx = new OffscreenCanvas(picture.width, picture.height).getContext('2d')!;
        ctx.drawImage(picture, 0, 0);
        return ctx.getImageData(0, 0, picture.width, picture.height).data;
      };
      const processor = gpu.getPictureProcessor();
      const out: Record<string, { maxDiff: number; far: number; channels: number; translucent: number; onGpu: boolean; changed: number; worst: string }> = {};
      for (const [name, clip] of Object.entries(cases)) {
        const onGpu = (await h.picture.processClipPicture(gpu, image, clip))!;
        const fromGpu = pixels(onGpu);
        const expected = pixels((await h.picture.processClipPicture(reference, image, clip))!);
        // Opaque pixels and alpha must agree within two levels. A half-transparent pixel is read
        // through premultiplied storage on both sides, which may move its colour by 255 / alpha
        // before any step; past that, its colour must agree too (except through HSL, whose ranges
        // jump with one level).
        let maxDiff = 0;
        let far = 0;
        let channels = 0;
        let translucent = 0;
        let changed = 0;
        let worst = '';
        for (let i = 0; i < expected.length; i++) {
          const alpha = expected[i - (i % 4) + 3]!;
          const d = Math.abs(fromGpu[i]! - expected[i]!);
          if (i % 4 === 3 || alpha === 255) {
            if (d > maxDiff) worst = `${Array.from(data.slice(i - (i % 4), i - (i % 4) + 4))} → ${Array.from(fromGpu.slice(i - (i % 4), i - (i % 4) + 4))}, not ${Array.from(expected.slice(i - (i % 4), i - (i % 4) + 4))}`;
            maxDiff = Math.max(maxDiff, d);
            channels++;
            if (d > 2) far++;
          } else if (alpha > 0) translucent = Math.max(translucent, d - Math.ceil(255 / alpha));
          if (expected[i] !== data[i]) changed++;
        }
        out[name] = { maxDiff, far, channels, translucent, onGpu: !!processor && processor.handedOut(onGpu), changed, worst };
      }
      const neighbours = await h.picture.processClipPicture(gpu, image, { effects: [e('sharpen', { amount: 50 })] });
      return { hasGl: !!processor, out, sharpenOnGpu: !!processor && processor.handedOut(neighbours) };
    });
    expect(result.hasGl).toBe(true);
    for (const [name, r] of Object.entries(result.out)) {
      expect(r.onGpu, name).toBe(true);
      // One step alone agrees within two levels everywhere. In a chain, a level that one step may
      // round the other way is grown by what follows where that is steep (an HSL range edge, the
      // chroma key's ramp), so a chain is held to two levels in all but a hundredth of the channels.
      if (CHAINS.has(name)) expect(r.far / r.channels, `${name}: ${r.far} of ${r.channels} channels, the worst ${r.worst}`).toBeLessThanOrEqual(0.01);
      else expect(r.maxDiff, `${name}: ${r.worst}`).toBeLessThanOrEqual(2);
      if (!['hsl', 'graded', 'both'].includes(name)) expect(r.translucent, name).toBeLessThanOrEqual(2);
      // the fixture really is changed, so an untouched picture cannot pass
      expect(r.changed).toBeGreaterThan(1000);
    }
    expect(result.sharpenOnGpu).toBe(false);
  });

  it('takes a context whose steps are each within two levels of the script, and refuses one that moves a step further or puts the steps together wrong', async () => {
    const verdicts = await m.run(async () => {
      const h = window as unknown as Helpers;
      type Steps = Parameters<typeof h.picture.runPlanSteps>[3]['steps'];
      // Stand-ins for the WebGL2 processor: the script passes, then a change of their own.
      const processor = (change: (bytes: Uint8ClampedArray, steps: Steps) => void) => {
        const handed = new Set<unknown>();
        return {
          async run(image: ImageBitmap | ImageData, width: number, height: number, steps: Steps) {
            const ctx = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true })!;
            if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
            else ctx.drawImage(image, 0, 0);
            const pixels = ctx.getImageData(0, 0, width, height);
            h.picture.runPlanSteps(pixels.data, width, height, { filterChain: null, steps }, new h.kernels.ScriptRunner());
            change(pixels.data, steps);
            ctx.putImageData(pixels, 0, 0);
            handed.add(ctx.canvas);
            return ctx.canvas;
          },
          handedOut: (picture: unknown) => handed.has(picture),
          isUsable: () => true,
        };
      };
      const stands = {
        'one level off': processor((d) => {
          for (let i = 0; i < d.length; i += 4) d[i] = d[i]! + 1;
        }),
        // a few channels of a step alone, far too few to show in the whole plan's share
        'three levels off in a few pixels': processor((d, steps) => {
          if (steps.length === 1) for (let i = 0; i < 5 * 4; i += 4) d[i] = d[i]! + 3;
        }),
        // right step by step, but a plan of several steps loses its last
        'drops the last step': processor((d, steps) => {
          if (steps.length > 1) d.set(d.map((v, i) => (i % 4 === 3 ? v : 255 - v)));
        }),
      };
      const image = await createImageBitmap(new ImageData(new Uint8ClampedArray(64 * 64 * 4).map((_, i) => (i * 37) & 255 | (i % 4 === 3 ? 255 : 0)), 64, 64));
      const grading = { curves: { rgb: [{ x: 0.3, y: 0.25 }], red: [], green: [], blue: [] }, temperature: 20, colorWheels: { shadows: { r: 0.05, g: 0, b: 0 }, midtones: { r: 0, g: 0, b: 0 }, highlights: { r: 0, g: 0, b: 0 }, shadowsLift: 0, midtonesGamma: 1.1, highlightsGain: 1 } };
      const out: Record<string, boolean> = {};
      for (const [name, stand] of Object.entries(stands)) {
        const engine = new h.fx.VideoEffectsEngine({ useGPU: false });
        await engine.initialize();
        (engine as unknown as { getPictureProcessor: () => unknown }).getPictureProcessor = () => stand;
        out[name] = stand.handedOut(await h.picture.processClipPicture(engine, image, { colorGrading: grading }));
      }
      return out;
    });
    expect(verdicts).toEqual({ 'one level off': true, 'three levels off in a few pixels': false, 'drops the last step': false });
  });
});
