/**
 * Enlarges pictures for exports larger than the project through a chain of passes (Lanczos
 * resampling, then by quality the edge refinement and the adaptive sharpen), and draws the result
 * on an output surface that the engine keeps. Where WebGPU grants a device the passes run there
 * (`UpscalingGPU`, its textures pooled per size); otherwise, and for any frame the GPU fails, the
 * WebAssembly kernel runs them in a worker, the picture's bytes and the result's travelling there
 * and back in two buffers reused from frame to frame. Where neither can run, a picture is drawn
 * enlarged with the 2D canvas's high-quality smoothing instead.
 */
import type { UpscalingSettings } from '@/engines/export/export-types';
import { canvasCopyColour, copyPictureBytes, type CopiedColour } from '@/engines/effects/frame-bytes';
import { context2D, createSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { startJobWorker, type JobRunner } from '@/engines/worker-jobs';
import type { UpscaleJob, UpscaleJobResult } from './upscale-jobs';
import { UpscalingGPU } from './upscaling-gpu';

export const DEFAULT_UPSCALING_SETTINGS: Readonly<UpscalingSettings> = Object.freeze({ enabled: false, quality: 'balanced', sharpening: 0.3 });

type Picture = CanvasImageSource & { close?: () => void };

/** What carries the kernel's work: the worker, or a stand-in in tests. */
export type UpscaleRunner = JobRunner<Omit<UpscaleJob, 'id'>, UpscaleJobResult>;

function sizeOf(image: CanvasImageSource): { width: number; height: number } {
  if (typeof VideoFrame !== 'undefined' && image instanceof VideoFrame) return { width: image.displayWidth, height: image.displayHeight };
  if (typeof HTMLVideoElement !== 'undefined' && image instanceof HTMLVideoElement) return { width: image.videoWidth, height: image.videoHeight };
  const sized = image as { width: number | SVGAnimatedLength; height: number | SVGAnimatedLength };
  const read = (v: number | SVGAnimatedLength) => (typeof v === 'number' ? v : v.baseVal.value);
  return { width: read(sized.width), height: read(sized.height) };
}

/** Straight colour from colour premultiplied by alpha, in place. */
function unpremultiply(bytes: Uint8Array): void {
  for (let i = 3; i < bytes.length; i += 4) {
    const a = bytes[i]!;
    if (a === 255 || a === 0) continue;
    for (let c = i - 3; c < i; c++) bytes[c] = Math.min(255, Math.round((bytes[c]! * 255) / a));
  }
}

interface Target {
  surface: Surface;
  ctx: Surface2D;
  image: ImageData;
}

export class UpscalingEngine {
  private runner: UpscaleRunner | null | undefined;
  private ready = false;
  private loading: Promise<boolean> | null = null;
  /** The picture's bytes and the result's, between the page and the worker. */
  private src: ArrayBuffer | null = null;
  private out: ArrayBuffer | null = null;
  private target: Target | null = null;
  private reader: { surface: Surface; ctx: Surface2D } | null = null;
  private lastProcessingTime = 0;
  /** The GPU passes, while set up; `ownDevice` when the engine asked for the device itself. */
  private gpu: UpscalingGPU | null = null;
  private ownDevice = false;

  constructor(runner?: UpscaleRunner | null) {
    this.runner = runner;
  }

  /**
   * Sets up the GPU passes on the device handed in (or one the engine asks WebGPU for) and starts
   * the kernel's worker; true when either can enlarge. A GPU that cannot be set up is logged and
   * left out.
   */
  initialize(options?: { device?: GPUDevice | null }): Promise<boolean> {
    const device = options?.device ?? null;
    const gpuCurrent = this.gpu !== null && (device === null || this.gpu.getDevice() === device);
    if (this.ready && gpuCurrent) return Promise.resolve(true);
    this.loading ??= (async () => {
      try {
        await Promise.all([gpuCurrent ? null : this.startGpu(device), this.ready ? null : this.startKernel()]);
      } finally {
        this.loading = null;
      }
      return this.isInitialized();
    })();
    return this.loading;
  }

  private async startKernel(): Promise<void> {
    try {
      if (this.runner === undefined) this.runner = startJobWorker(() => new Worker(new URL('./upscale.worker.ts', import.meta.url), { type: 'module' }), 'the upscaling worker failed');
      if (!this.runner) throw new Error('no worker can start here');
      const result = await this.runner.run({}, []);
      if (result.error) throw new Error(result.error);
      this.ready = true;
    } catch (error) {
      console.warn('[UpscalingEngine] Initialization failed:', error);
      this.ready = false;
    }
  }

  /** The passes on `given`, else on a device of WebGPU's adapter; none where WebGPU grants no device. */
  private async startGpu(given: GPUDevice | null): Promise<void> {
    this.dropGpu();
    let device = given;
    try {
      if (!device) {
        const adapter = typeof navigator !== 'undefined' && navigator.gpu ? await navigator.gpu.requestAdapter() : null;
        if (!adapter) return;
        device = await adapter.requestDevice();
      }
      const gpu = await UpscalingGPU.create(device);
      this.gpu = gpu;
      this.ownDevice = !given;
      // A lost device leaves the kernel to enlarge.
      void device.lost.then(() => {
        if (this.gpu === gpu) this.dropGpu();
      });
    } catch (error) {
      console.warn('[UpscalingEngine] Initialization failed:', error);
      if (!given) device?.destroy();
    }
  }

  private dropGpu(): void {
    const device = this.gpu?.getDevice();
    this.gpu?.dispose();
    if (this.ownDevice) device?.destroy();
    this.gpu = null;
    this.ownDevice = false;
  }

  isInitialized(): boolean {
    return this.ready || this.gpu !== null;
  }

  /** Whether the passes run on the GPU. */
  usesGpu(): boolean {
    return this.gpu !== null;
  }

  /** A texture enlarged on the GPU (the texture itself when the target is not larger); the answer is the caller's. */
  upscale(texture: GPUTexture, width: number, height: number, settings: UpscalingSettings = DEFAULT_UPSCALING_SETTINGS): GPUTexture {
    if (!this.gpu) throw new Error('UpscalingEngine not initialized');
    const start = performance.now();
    const result = this.gpu.upscale(texture, width, height, settings);
    this.lastProcessingTime = performance.now() - start;
    return result;
  }

  getLastProcessingTime(): number {
    return this.lastProcessingTime;
  }

  /**
   * The picture enlarged to width × height, drawn on the engine's output surface (valid until the
   * next call; whoever keeps it copies it). A picture not smaller than the target in either
   * dimension comes back as it is. Never fails through the kernel: it falls back to the 2D canvas.
   */
  async upscaleFrame(image: Picture, width: number, height: number, settings: UpscalingSettings = DEFAULT_UPSCALING_SETTINGS): Promise<Picture> {
    const { width: sw, height: sh } = sizeOf(image);
    if (width <= sw && height <= sh) return image;
    const start = performance.now();
    if (this.gpu) {
      try {
        const target = this.targetOf(width, height);
        await this.gpu.upscalePicture(image as GPUCopyExternalImageSource, sw, sh, width, height, settings, target.image.data);
        target.ctx.putImageData(target.image, 0, 0);
        this.lastProcessingTime = performance.now() - start;
        return target.surface;
      } catch (error) {
        console.warn('[UpscalingEngine] GPU upscale failed, using fallback:', error);
      }
    }
    try {
      if (!this.ready || !this.runner) throw new Error('UpscalingEngine not initialized');
      const srcBytes = sw * sh * 4;
      const outBytes = width * height * 4;
      if (!this.src || this.src.byteLength !== srcBytes) this.src = new ArrayBuffer(srcBytes);
      if (!this.out || this.out.byteLength !== outBytes) this.out = new ArrayBuffer(outBytes);
      const colour = await this.readPixels(image, new Uint8Array(this.src), sw, sh);
      if (colour === 'premultiplied') unpremultiply(new Uint8Array(this.src));
      const job = { src: this.src, sw, sh, out: this.out, dw: width, dh: height, quality: settings.quality, sharpening: settings.sharpening };
      const transfer = [this.src, this.out];
      this.src = this.out = null;
      const result = await this.runner.run({ picture: job }, transfer);
      this.src = result.src ?? null;
      this.out = result.out ?? null;
      if (result.error || !result.ran || !this.out) throw new Error(result.error ?? 'no picture from the upscaling worker');
      const target = this.targetOf(width, height);
      target.image.data.set(new Uint8Array(this.out));
      target.ctx.putImageData(target.image, 0, 0);
      this.lastProcessingTime = performance.now() - start;
      return target.surface;
    } catch (error) {
      console.warn('[UpscalingEngine] Upscale failed, using fallback:', error);
      return this.fallback(image, width, height);
    }
  }

  /** As `upscaleFrame`, as a bitmap of its own. */
  async upscaleImageBitmap(image: Picture, width: number, height: number, settings: UpscalingSettings = DEFAULT_UPSCALING_SETTINGS): Promise<ImageBitmap> {
    return createImageBitmap(await this.upscaleFrame(image, width, height, settings));
  }

  /** Lets go of the buffers and surfaces kept for the last size. */
  clearTexturePool(): void {
    this.src = this.out = null;
    this.target = null;
    this.reader = null;
    this.gpu?.clearTexturePool();
  }

  dispose(): void {
    this.clearTexturePool();
    this.dropGpu();
    this.ready = false;
  }

  /** Copies the picture's bytes into `into`: straight from a video frame or canvas where the platform can, else read back from a canvas. */
  private async readPixels(image: Picture, into: Uint8Array, width: number, height: number): Promise<CopiedColour> {
    if (typeof VideoFrame !== 'undefined' && image instanceof VideoFrame) {
      const colour = await canvasCopyColour();
      if (colour) {
        await image.copyTo(into, { format: 'RGBA' } as VideoFrameCopyToOptions);
        return colour;
      }
    } else {
      const colour = await copyPictureBytes(image, into, true);
      if (colour) return colour;
    }
    if (!this.reader || this.reader.surface.width !== width || this.reader.surface.height !== height) {
      const surface = createSurface(width, height);
      const ctx = context2D(surface);
      if (!ctx) throw new Error('Failed to get 2D context');
      this.reader = { surface, ctx };
    }
    this.reader.ctx.clearRect(0, 0, width, height);
    this.reader.ctx.drawImage(image, 0, 0, width, height);
    into.set(this.reader.ctx.getImageData(0, 0, width, height).data);
    return 'straight';
  }

  private targetOf(width: number, height: number): Target {
    if (!this.target || this.target.surface.width !== width || this.target.surface.height !== height) {
      const surface = createSurface(width, height);
      const ctx = context2D(surface);
      if (!ctx) throw new Error('Failed to get 2D context');
      this.target = { surface, ctx, image: new ImageData(width, height) };
    }
    return this.target;
  }

  private fallback(image: Picture, width: number, height: number): Picture {
    const { surface, ctx } = this.targetOf(width, height);
    ctx.clearRect(0, 0, width, height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, 0, 0, width, height);
    return surface;
  }
}

let engine: UpscalingEngine | null = null;

export function getUpscalingEngine(): UpscalingEngine {
  engine ??= new UpscalingEngine();
  return engine;
}
