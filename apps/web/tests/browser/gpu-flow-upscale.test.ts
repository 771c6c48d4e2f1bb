// Optical flow, the in-between frame and upscaling on WebGPU, against the WebAssembly kernels of the
// same steps, in an engine that grants an adapter (Chromium with SwiftShader's); a GPU that fails
// mid-frame leaves the frame to the kernel. Where the engine grants no adapter (WebKitGTK in the
// shell) the cases skip: the kernels' own tests cover that path.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { WEBGPU_CHROMIUM_ARGS } from './harness';
import { openModulePage, type ModulePage } from './module-page';

type Modules = {
  flow: typeof import('@/engines/motion/optical-flow');
  flowGpu: typeof import('@/engines/motion/optical-flow-gpu');
  interpolation: typeof import('@/engines/motion/frame-interpolation');
  frames: typeof import('../fixtures/textured-frames');
  pictures: typeof import('../fixtures/upscale-picture');
  kernel: typeof import('@/engines/upscaling/upscale-kernel');
  upscalingGpu: typeof import('@/engines/upscaling/upscaling-gpu');
  upscaling: typeof import('@/engines/upscaling/upscaling-engine');
};

const NO_ADAPTER = 'no WebGPU adapter in this engine';

/** Runs `fn` while every submission to any GPU device fails; answers its result and the warnings logged meanwhile. */
type WithFailingGpu = <T>(fn: () => Promise<T>) => Promise<{ value: T; warnings: string[] }>;

describe('WebGPU flow and upscaling', () => {
  let page: ModulePage;
  let adapter = false;

  beforeAll(async () => {
    page = await openModulePage(
      {
        flow: '/src/engines/motion/optical-flow.ts',
        flowGpu: '/src/engines/motion/optical-flow-gpu.ts',
        interpolation: '/src/engines/motion/frame-interpolation.ts',
        frames: '/tests/fixtures/textured-frames.ts',
        pictures: '/tests/fixtures/upscale-picture.ts',
        kernel: '/src/engines/upscaling/upscale-kernel.ts',
        upscalingGpu: '/src/engines/upscaling/upscaling-gpu.ts',
        upscaling: '/src/engines/upscaling/upscaling-engine.ts',
      },
      () => {
        const withFailingGpu: WithFailingGpu = async (fn) => {
          const warnings: string[] = [];
          const { warn } = console;
          const { submit } = GPUQueue.prototype;
          console.warn = (...args: unknown[]) => {
            warnings.push(args.map(String).join(' '));
            warn(...args);
          };
          GPUQueue.prototype.submit = () => {
            throw new Error('forced GPU failure');
          };
          try {
            return { value: await fn(), warnings };
          } finally {
            GPUQueue.prototype.submit = submit;
            console.warn = warn;
          }
        };
        (window as unknown as { withFailingGpu: WithFailingGpu }).withFailingGpu = withFailingGpu;
      },
      { chromiumArgs: WEBGPU_CHROMIUM_ARGS },
    );
    adapter = await page.run(async () => Boolean(navigator.gpu && (await navigator.gpu.requestAdapter())));
  });
  afterAll(() => page?.close());

  it('matches blocks as the kernel does and warps as the script does, within rounding', async (ctx) => {
    if (!adapter) ctx.skip(NO_ADAPTER);
    const result = await page.run(async () => {
      const { flow, flowGpu, frames } = window as unknown as Modules;
      const words = (img: { data: Uint8ClampedArray | Uint8Array }) => new Uint32Array(img.data.buffer.slice(0) as ArrayBuffer);
      const fullResolution = { quality: 'medium', blockSize: 8, searchRadius: 24, pyramidLevels: 1 } as const;
      const notReady = await new flowGpu.OpticalFlowGPU(fullResolution).computeFlowField(new Uint32Array(4), new Uint32Array(4), 2, 2).catch((e: Error) => e.message);
      const gpu = new flowGpu.OpticalFlowGPU(fullResolution);
      const ready = await gpu.initialize();
      const interior = (field: { width: number; vectors: Float32Array }, blocks: number) => {
        const out = new Set<string>();
        for (let by = 1; by < blocks - 1; by++) for (let bx = 1; bx < blocks - 1; bx++) out.add(`${field.vectors[(by * field.width + bx) * 2]},${field.vectors[(by * field.width + bx) * 2 + 1]}`);
        return [...out];
      };
      const a = frames.textured(64, 64);
      const moved = await gpu.computeFlowField(words(a), words(frames.textured(64, 64, 3, -2)), 64, 64);
      const still = await gpu.computeFlowField(words(a), words(a), 64, 64);

      // An odd size with partial blocks: every block wholly inside the frame agrees with the kernel.
      const [w, h] = [97, 61];
      const c = frames.textured(w, h);
      const d = frames.textured(w, h, -5, 4);
      const kernel = await flow.instantiateFlowModule(await (await fetch('/wasm/flow.wasm')).arrayBuffer());
      kernel.setPair(c, d, fullResolution);
      const want = kernel.computeField(fullResolution);
      const got = await gpu.computeFlowField(words(c), words(d), w, h);
      let disagreeing = 0;
      for (let by = 0; by < Math.floor(h / 8); by++) {
        for (let bx = 0; bx < Math.floor(w / 8); bx++) {
          const i = (by * want.width + bx) * 2;
          if (got.vectors[i] !== want.vectors[i] || got.vectors[i + 1] !== want.vectors[i + 1]) disagreeing++;
        }
      }
      const warps = [];
      for (const t of [0, 0.37, 1]) {
        const out = await gpu.warpAndBlend(words(c), words(d), want, w, h, t);
        const reference = flow.warpAndBlendScript(c, d, want, 8, t, new Uint8ClampedArray(w * h * 4));
        const bytes = new Uint8Array(out.buffer);
        let worst = 0;
        for (let i = 0; i < bytes.length; i++) worst = Math.max(worst, Math.abs(bytes[i]! - reference[i]!));
        warps.push(worst);
      }
      gpu.dispose();
      return { notReady, ready, size: [moved.width, moved.height], moved: interior(moved, 8), still: interior(still, 8), fieldSize: [got.width, got.height], disagreeing, warps, afterDispose: gpu.isReady() };
    });
    expect({ ...result, warps: null }).toEqual({
      notReady: 'GPU not initialized',
      ready: true,
      size: [8, 8],
      moved: ['3,-2'],
      still: ['0,0'],
      fieldSize: [13, 8],
      disagreeing: 0,
      warps: null,
      afterDispose: false,
    });
    // The largest difference of any byte from the script's warp, at t = 0, 0.37 and 1.
    for (const worst of result.warps) expect(worst).toBeLessThanOrEqual(1);
  });

  it('interpolates on the GPU, and a GPU that fails mid-frame leaves the frame to the kernel', async (ctx) => {
    if (!adapter) ctx.skip(NO_ADAPTER);
    const result = await page.run(async () => {
      const { flow, flowGpu, frames, interpolation } = window as unknown as Modules;
      const [w, h] = [96, 64];
      const a = frames.textured(w, h);
      const b = frames.textured(w, h, 4, -2);
      const bitmap = (img: { data: Uint8ClampedArray | Uint8Array }) => createImageBitmap(new ImageData(new Uint8ClampedArray(img.data), w, h));
      const read = (image: CanvasImageSource) => {
        const ctx = new OffscreenCanvas(w, h).getContext('2d')!;
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, w, h).data;
      };
      const differing = (got: Uint8ClampedArray, want: Uint8Array | Uint8ClampedArray) => got.reduce((n, v, i) => n + (v !== want[i] ? 1 : 0), 0);
      const [ba, bb] = [await bitmap(a), await bitmap(b)];
      const engine = new interpolation.FrameInterpolationEngine();
      engine.setQuality('low');
      await engine.initialize();
      const onGpu = await engine.interpolate(ba, bb, 0.5, 'm', 0, 1 / 30);
      // The engine's own output holds the frame until its next call.
      const onGpuPixels = read(onGpu.frame);
      const words = (img: { data: Uint8ClampedArray | Uint8Array }) => new Uint32Array(img.data.buffer.slice(0) as ArrayBuffer);
      const gpu = new flowGpu.OpticalFlowGPU(flow.INTERPOLATION_QUALITY_PRESETS.low);
      await gpu.initialize();
      const field = await gpu.computeFlowField(words(a), words(b), w, h);
      const gpuWant = new Uint8Array((await gpu.warpAndBlend(words(a), words(b), field, w, h, 0.5)).buffer);
      gpu.dispose();

      const { withFailingGpu } = window as unknown as { withFailingGpu: WithFailingGpu };
      const { value: fallback, warnings } = await withFailingGpu(() => engine.interpolate(ba, bb, 0.5, 'm', 1 / 30, 2 / 30));
      const preset = flow.INTERPOLATION_QUALITY_PRESETS.low;
      const scriptField = flow.computeFlowFieldScript(a, b, preset);
      const scriptWant = flow.warpAndBlendScript(a, b, scriptField, preset.blockSize, 0.5, new Uint8ClampedArray(w * h * 4));
      const usedGpu = engine.usesGpu();
      engine.dispose();
      return {
        methods: [onGpu.method, fallback.method],
        usedGpu,
        differing: [differing(onGpuPixels, gpuWant), differing(read(fallback.frame), scriptWant)],
        logged: warnings.some((l) => l.startsWith('[FrameInterpolation] GPU flow failed, using the WebAssembly kernel:') && l.includes('forced GPU failure')),
      };
    });
    expect(result).toEqual({ methods: ['optical-flow', 'optical-flow'], usedGpu: true, differing: [0, 0], logged: true });
  });

  it('upscales on the GPU as the kernel does (PSNR), reuses its textures, and falls back to the kernel when the GPU fails', async (ctx) => {
    if (!adapter) ctx.skip(NO_ADAPTER);
    const result = await page.run(async () => {
      const { kernel: kernelModule, pictures, upscalingGpu, upscaling } = window as unknown as Modules;
      const picture = pictures.upscalePicture;
      const psnr = (a: ArrayLike<number>, b: ArrayLike<number>) => {
        let squared = 0;
        for (let i = 0; i < a.length; i++) squared += (a[i]! - b[i]!) ** 2;
        return 10 * Math.log10((255 * 255) / Math.max(1e-9, squared / a.length));
      };
      const kernel = await kernelModule.instantiateUpscaleModule(await (await fetch('/wasm/upscale.wasm')).arrayBuffer());
      const adapter = (await navigator.gpu.requestAdapter())!;
      const device = await adapter.requestDevice();
      const gpu = await upscalingGpu.UpscalingGPU.create(device);
      const [sw, sh] = [96, 64];
      const src = picture(sw, sh, false);
      const bitmap = await createImageBitmap(new ImageData(src, sw, sh), { premultiplyAlpha: 'none' });
      const cases = [
        { dw: 245, dh: 150, quality: 'fast', sharpening: 0 },
        { dw: 245, dh: 150, quality: 'balanced', sharpening: 0 },
        { dw: 192, dh: 128, quality: 'quality', sharpening: 0.7 },
        { dw: 96, dh: 100, quality: 'quality', sharpening: 0.3 },
        { dw: 130, dh: 70, quality: 'sharp', sharpening: 1 },
      ];
      const scores: Record<string, number> = {};
      for (const { dw, dh, quality, sharpening } of cases) {
        const want = new Uint8ClampedArray(dw * dh * 4);
        kernel.upscale(src, sw, sh, want, dw, dh, quality, sharpening);
        const got = new Uint8ClampedArray(dw * dh * 4);
        await gpu.upscalePicture(bitmap, sw, sh, dw, dh, { quality, sharpening } as never, got);
        scores[`${dw}x${dh} ${quality}`] = Math.round(psnr(got, want) * 10) / 10;
      }
      // A second frame of a size takes the textures the first returned.
      const pooled = [gpu.pooledCount(245, 150)];
      await gpu.upscalePicture(bitmap, sw, sh, 245, 150, { quality: 'balanced', sharpening: 0 }, new Uint8ClampedArray(245 * 150 * 4));
      pooled.push(gpu.pooledCount(245, 150));
      gpu.dispose();
      device.destroy();

      // The engine: on the GPU first; then with every submission failing, the kernel's exact pixels.
      const opaque = picture(sw, sh, true);
      const frame = await createImageBitmap(new ImageData(opaque, sw, sh));
      const settings = { enabled: true, quality: 'quality' as const, sharpening: 0.3 };
      const engine = new upscaling.UpscalingEngine();
      const started = await engine.initialize();
      const pixels = (image: CanvasImageSource) => {
        const ctx = new OffscreenCanvas(192, 128).getContext('2d')!;
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, 192, 128).data;
      };
      const want = new Uint8ClampedArray(192 * 128 * 4);
      kernel.upscale(opaque, sw, sh, want, 192, 128, settings.quality, settings.sharpening);
      const onGpu = psnr(pixels(await engine.upscaleFrame(frame, 192, 128, settings)), want);
      const { withFailingGpu } = window as unknown as { withFailingGpu: WithFailingGpu };
      const { value: fallback, warnings } = await withFailingGpu(async () => pixels(await engine.upscaleFrame(frame, 192, 128, settings)));
      const usesGpu = engine.usesGpu();
      engine.dispose();
      return {
        scores,
        pooled,
        started,
        usesGpu,
        onGpu: onGpu >= 50,
        fallbackDiffering: fallback.reduce((n, v, i) => n + (v !== want[i] ? 1 : 0), 0),
        logged: warnings.filter((l) => l.startsWith('[UpscalingEngine] GPU upscale failed, using fallback:') && l.includes('forced GPU failure')).length,
      };
    });
    console.log('GPU upscaling against the kernel, PSNR (dB):', result.scores);
    for (const [name, score] of Object.entries(result.scores)) expect(score, name).toBeGreaterThanOrEqual(50);
    expect({ ...result, scores: null }).toEqual({ scores: null, pooled: [3, 3], started: true, usesGpu: true, onGpu: true, fallbackDiffering: 0, logged: 1 });
  });
});
