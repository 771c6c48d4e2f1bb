// Effect, grading and transition pixels in a real engine, on small fixtures. The same expectations
// hold whether the canvas applies `filter` itself or the filter stage runs as pixel passes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ENGINE, WEB_ROOT, evaluateWithLogs, launchBrowser, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

const MODULES = [
  '/src/engines/effects/video-effects-engine.ts',
  '/src/engines/effects/pixel-kernels.ts',
  '/src/engines/effects/clip-picture.ts',
  '/src/engines/transitions/transition-engine.ts',
];

describe('effect pixels in a real engine', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    execFileSync('bash', [path.join(WEB_ROOT, '../../scripts/build-wasm.sh')]);
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(server.url + '/tests/fixtures/blank.html');
    // Page-side helpers: frames from pixel lists, pixels from bitmaps, the engine modules.
    await page.evaluate(async (modules) => {
      const w = window as unknown as Record<string, unknown>;
      const load = w.__import as (p: string) => Promise<Record<string, unknown>>;
      const [fx, kernels, picture, transitions] = await Promise.all(modules.map((m) => load(m)));
      Object.assign(w, { fx, kernels, picture, transitions });
      w.frame = (width: number, height: number, rgba: (x: number, y: number) => number[]) => {
        const data = new Uint8ClampedArray(width * height * 4);
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data.set(rgba(x, y), (y * width + x) * 4);
        return createImageBitmap(new ImageData(data, width, height));
      };
      w.pixelsOf = (image: ImageBitmap | OffscreenCanvas | HTMLCanvasElement) => {
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(image, 0, 0);
        return Array.from(ctx.getImageData(0, 0, image.width, image.height).data);
      };
    }, MODULES);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const run = <T>(fn: () => Promise<T>): Promise<T> => evaluateWithLogs(page, page.logs, fn);

  type PageHelpers = {
    fx: typeof import('@/engines/effects/video-effects-engine');
    kernels: typeof import('@/engines/effects/pixel-kernels');
    picture: typeof import('@/engines/effects/clip-picture');
    transitions: typeof import('@/engines/transitions/transition-engine');
    frame(width: number, height: number, rgba: (x: number, y: number) => number[]): Promise<ImageBitmap>;
    pixelsOf(image: ImageBitmap | OffscreenCanvas | HTMLCanvasElement): number[];
  };

  it('keys out pure green with the default key and shifts red and blue on chromatic aberration', async () => {
    const result = await run(async () => {
      const h = window as unknown as PageHelpers;
      const engine = new h.fx.VideoEffectsEngine();
      const fx = (type: string, params: Record<string, unknown>) => [{ type, enabled: true, params }];
      const keyed = h.pixelsOf((await engine.applyEffects(await h.frame(2, 1, (x) => (x === 0 ? [0, 255, 0, 255] : [255, 255, 255, 255])), fx('chromaKey', {}))).image);
      const ramp = await h.frame(8, 1, (x) => [x * 30, 7, x * 20, 255]);
      const shifted = h.pixelsOf((await engine.applyEffects(ramp, fx('chromatic-aberration', { amount: 5 }))).image);
      const small = h.pixelsOf((await engine.applyEffects(ramp, fx('chromatic-aberration', { amount: 0.5 }))).image);
      return { keyed: [keyed[3], keyed[7]], shifted, small, plain: h.pixelsOf(ramp) };
    });
    expect(result.keyed).toEqual([0, 255]);
    const reds = Array.from({ length: 8 }, (_, x) => result.shifted[x * 4]);
    const blues = Array.from({ length: 8 }, (_, x) => result.shifted[x * 4 + 2]);
    expect(reds).toEqual([90, 120, 150, 180, 210, 210, 210, 210]);
    expect(blues).toEqual([0, 0, 0, 0, 20, 40, 60, 80]);
    expect(result.small).toEqual(result.plain);
  });

  it.each([false, true])('applies the filter stage before the pixel stage (filter as pixel passes: %s)', async (pixelFilters) => {
    const result = await page.evaluate(async (pixelFilters) => {
      const h = window as unknown as PageHelpers;
      const engine = new h.fx.VideoEffectsEngine({ pixelFilters });
      const e = (type: string, params: Record<string, unknown>) => ({ type, enabled: true, params });
      const image = await h.frame(9, 7, (x, y) => [60 + x * 10, 40 + y * 12, 90, 255]);
      const apply = async (list: ReturnType<typeof e>[], source: ImageBitmap = image) => h.pixelsOf((await engine.applyEffects(source, list)).image);
      const brightened = (await engine.applyEffects(image, [e('brightness', { value: 50 })])).image;
      const narrow = await h.frame(2, 4, (x, y) => [x * 90, y * 50, 200, 255]);
      return {
        vignetteFirst: await apply([e('vignette', { amount: 50 }), e('brightness', { value: 50 })]),
        brightenFirst: await apply([e('vignette', { amount: 50 })], brightened),
        invalidChain: await apply([e('saturation', { value: -1 }), e('brightness', { value: 10 }), e('vignette', { amount: 50 })]),
        vignetteOnly: await apply([e('vignette', { amount: 50 })]),
        grey: await apply([e('saturation', { value: 0 })]),
        sharpenedNarrow: await apply([e('sharpen', { amount: 100 })], narrow),
        narrow: h.pixelsOf(narrow),
        filterWorks: h.fx.hasCanvasFilter(),
      };
    }, pixelFilters);
    // WebKitGTK's 2D canvas ignores `filter`: in the shell both rows run the pixel-pass fallback.
    expect(result.filterWorks).toBe(ENGINE === 'chromium');
    expect(result.vignetteFirst).toEqual(result.brightenFirst);
    expect(result.invalidChain).toEqual(result.vignetteOnly);
    expect(result.sharpenedNarrow).toEqual(result.narrow);
    for (let i = 0; i < result.grey.length; i += 4) {
      const [r, g, b] = result.grey.slice(i, i + 3);
      expect(Math.max(r!, g!, b!) - Math.min(r!, g!, b!)).toBeLessThanOrEqual(1);
    }
  });

  it('gives the same colours from pixel-pass filters as from the canvas filter', async () => {
    const diff = await run(async () => {
      const h = window as unknown as PageHelpers;
      const image = await h.frame(16, 16, (x, y) => [x * 15, y * 15, 128, 255]);
      const list = [
        { type: 'brightness', enabled: true, params: { value: 20 } },
        { type: 'contrast', enabled: true, params: { value: 1.3 } },
        { type: 'saturation', enabled: true, params: { value: 0.6 } },
        { type: 'hue', enabled: true, params: { rotation: 40 } },
      ];
      const native = h.pixelsOf((await new h.fx.VideoEffectsEngine().applyEffects(image, list)).image);
      const passes = h.pixelsOf((await new h.fx.VideoEffectsEngine({ pixelFilters: true }).applyEffects(image, list)).image);
      return Math.max(...native.map((v, i) => Math.abs(v - passes[i]!)));
    });
    expect(diff).toBeLessThanOrEqual(3);
  });

  it('gives the script reference pixels from the WebAssembly kernels', async () => {
    const result = await run(async () => {
      const h = window as unknown as PageHelpers;
      let seed = 7;
      const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 256;
      const image = await h.frame(37, 23, () => [random(), random(), random(), 255]);
      const e = (type: string, params: Record<string, unknown>) => ({ type, enabled: true, params });
      const list = [
        e('brightness', { value: 15 }),
        e('contrast', { value: 1.2 }),
        e('saturation', { value: 0.7 }),
        e('hue', { rotation: 30 }),
        e('sharpen', { amount: 60 }),
        e('vignette', { amount: 70, midpoint: 0.4, feather: 0.2 }),
        e('tonal', { shadows: 0.3, midtones: -0.2, highlights: 0.1 }),
        e('temperature', { value: 40 }),
        e('temperature', { value: -25 }),
        e('tint', { value: 33 }),
        e('chromaKey', { keyColor: { r: 0.2, g: 0.8, b: 0.1 }, tolerance: 0.4 }),
        e('motion-blur', { distance: 9, angle: 30 }),
        e('radial-blur', { amount: 60, centerX: 30, centerY: 70 }),
        e('chromatic-aberration', { amount: 4 }),
      ];
      const grading = {
        curves: { rgb: [{ x: 0.4, y: 0.6 }], red: [{ x: 0, y: 0.1 }, { x: 1, y: 0.9 }], green: [], blue: [] },
        lut: { data: Array.from({ length: 27 * 3 }, (_, i) => (i * 53) % 256), size: 3, intensity: 0.6 },
        temperature: 12,
      };
      const outputs: Record<string, number[]> = {};
      for (const pixelBackend of ['script', 'wasm'] as const) {
        const engine = new h.fx.VideoEffectsEngine({ pixelBackend, pixelFilters: true });
        await engine.initialize();
        const bitmap = await h.picture.processClipPicture(engine, image, { effects: list, colorGrading: grading });
        outputs[pixelBackend] = h.pixelsOf(bitmap!);
        outputs[`${pixelBackend}-kind`] = [engine.getPixelBackend() === 'wasm' ? 1 : 0];
      }
      return outputs;
    });
    expect(result['wasm-kind']).toEqual([1]);
    expect(result['script-kind']).toEqual([0]);
    const mismatches = result.wasm!.filter((v, i) => v !== result.script![i]).length;
    expect(mismatches).toBe(0);
  });

  it('grades a frame through the canvas and the kernels\' one fused pass as the pass over its bytes does, within two levels of the script passes', async () => {
    const result = await run(async () => {
      const h = window as unknown as PageHelpers;
      const load = (window as unknown as { __import(p: string): Promise<Record<string, unknown>> }).__import;
      const plans = (await load('/src/engines/effects/picture-plan.ts')) as typeof import('@/engines/effects/picture-plan');
      // every level of red and green, blue against both
      const W = 400;
      const H = 240;
      const data = new Uint8ClampedArray(W * H * 4);
      for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) data.set([(x * 5 + y) & 255, (y * 3 + (x >> 3)) & 255, (x * 7 + y * 11) & 255, 255], (y * W + x) * 4);
      const image = await createImageBitmap(new ImageData(data, W, H));
      const n = 17;
      const lut = new Uint8Array(n ** 3 * 3);
      for (let b = 0; b < n; b++)
        for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lut.set([255 * (r / (n - 1)) ** 0.8, 255 * (g / (n - 1)), 255 * (1 - (1 - b / (n - 1)) ** 1.4)].map(Math.round), ((b * n + g) * n + r) * 3);
      const colorGrading = {
        colorWheels: { shadows: { r: 0.05, g: -0.02, b: 0.08 }, midtones: { r: -0.03, g: 0.04, b: 0 }, highlights: { r: 0.02, g: 0, b: -0.05 }, shadowsLift: 0.03, midtonesGamma: 1.2, highlightsGain: 0.9 },
        curves: { rgb: [{ x: 0.3, y: 0.25 }, { x: 0.7, y: 0.8 }], red: [], green: [], blue: [] },
        lut: { data: lut, size: n, intensity: 0.8 },
        hsl: { hue: [20, -15, 0, 30, 0, -40, 10, 0], saturation: [0.1, 0, -0.2, 0, 0.15, 0, 0, -0.1], luminance: [0, 0.05, 0, -0.05, 0, 0, 0.1, 0] },
        temperature: 25,
        tint: -12,
      };
      const kernels = new h.fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'wasm' });
      await kernels.initialize();
      const fused = h.pixelsOf((await h.picture.processClipPicture(kernels, image, { colorGrading }))!);
      const script = new h.fx.VideoEffectsEngine({ useGPU: false, pixelBackend: 'script' });
      await script.initialize();
      const reference = h.pixelsOf((await h.picture.processClipPicture(script, image, { colorGrading }))!);
      // the same pass over the frame's bytes as the canvas gives them
      const alone = Uint8ClampedArray.from(h.pixelsOf(image));
      h.picture.runPlanSteps(alone, W, H, plans.planPicture([], colorGrading, true), kernels.getPixelRunner());
      let maxDiff = 0;
      let changed = 0;
      for (let i = 0; i < reference.length; i++) {
        maxDiff = Math.max(maxDiff, Math.abs(fused[i]! - reference[i]!));
        if (reference[i] !== data[i]) changed++;
      }
      return { sameAsAlone: fused.every((v, i) => v === alone[i]), maxDiff, changed };
    });
    expect(result.sameAsAlone).toBe(true);
    expect(result.maxDiff).toBeLessThanOrEqual(2);
    expect(result.changed).toBeGreaterThan(100_000);
  });

  it.each([false, true])('makes grey pixels from the "Monochrome" recipe and a black-and-white preset (filter as pixel passes: %s)', async (pixelFilters) => {
    const spreads = await page.evaluate(async (pixelFilters) => {
      const h = window as unknown as PageHelpers;
      const load = (window as unknown as { __import(p: string): Promise<Record<string, unknown>> }).__import;
      const catalogue = (await load('/src/services/templates/editing-catalogue.ts')) as typeof import('@/services/templates/editing-catalogue');
      const mapping = (await load('/src/services/templates/editing-effect-mapping.ts')) as typeof import('@/services/templates/editing-effect-mapping');
      const presets = (await load('/src/services/presets/filter-presets.ts')) as typeof import('@/services/presets/filter-presets');
      const recipe = catalogue.getBuiltInEditingTemplate('color-monochrome')!.recipe.effects;
      const monochrome = recipe.map((e) => ({ ...mapping.mapRecipeEffectToEngine(e.type, e.params as Record<string, unknown>), enabled: true }));
      const bw = presets.FILTER_PRESETS.find((p) => p.id === 'color-bw-classic')!.effects.map((e) => ({ ...e, enabled: true }));
      const engine = new h.fx.VideoEffectsEngine({ pixelFilters });
      const image = await h.frame(6, 6, (x, y) => [200 - x * 30, 40 + y * 30, 120, 255]);
      const spread = (px: number[]) => Math.max(...Array.from({ length: px.length / 4 }, (_, i) => Math.max(...px.slice(i * 4, i * 4 + 3)) - Math.min(...px.slice(i * 4, i * 4 + 3))));
      return [spread(h.pixelsOf((await engine.applyEffects(image, monochrome)).image)), spread(h.pixelsOf((await engine.applyEffects(image, bw)).image))];
    }, pixelFilters);
    expect(spreads.every((s) => s <= 1)).toBe(true);
  });

  it('keeps a crossfade of two opaque frames opaque and dips through pure black', async () => {
    const result = await run(async () => {
      const h = window as unknown as PageHelpers;
      const engine = h.transitions.createTransitionEngine(4, 4);
      const a = await h.frame(4, 4, () => [255, 0, 0, 255]);
      const b = await h.frame(4, 4, () => [0, 0, 255, 255]);
      const clipA = { id: 'a', trackId: 't', startTime: 0, duration: 2 };
      const clipB = { id: 'b', trackId: 't', startTime: 2, duration: 2 };
      const fade = engine.createTransition(clipA, clipB, 'crossfade', 1)!;
      const alphas = [0, 0.25, 0.5, 0.75, 1].map((p) => h.pixelsOf(engine.renderTransitionToCanvas(a, b, fade, p))[3]);
      const mid = h.pixelsOf(engine.renderTransitionToCanvas(a, b, fade, 0.5)).slice(0, 4);
      const dip = engine.createTransition(clipA, clipB, 'dipToBlack', 1, { holdDuration: 0 })!;
      const black = h.pixelsOf(engine.renderTransitionToCanvas(a, b, dip, 0.5)).slice(0, 4);
      const push = engine.createTransition(clipA, clipB, 'push', 1, { direction: 'up', curve: 'linear' })!;
      const pushed = h.pixelsOf(engine.renderTransitionToCanvas(a, b, push, 0.5));
      return { alphas, mid, black, pushTop: pushed.slice(0, 4), pushBottom: pushed.slice(12 * 4, 12 * 4 + 4) };
    });
    expect(result.alphas).toEqual([255, 255, 255, 255, 255]);
    // Half of each colour (compositing rounds by engine).
    expect(result.mid.map((v, i) => Math.abs(v - [127.5, 0, 127.5, 255][i]!) <= 2)).toEqual([true, true, true, true]);
    expect(result.black).toEqual([0, 0, 0, 255]);
    expect(result.pushTop).toEqual([255, 0, 0, 255]);
    expect(result.pushBottom).toEqual([0, 0, 255, 255]);
  });
});
