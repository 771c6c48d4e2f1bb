/**
 * Frame interpolation for smooth slow motion: the in-between frame at fraction t of two source
 * frames, both moved along their block motion towards the moment and blended. In the desktop shell
 * the shell makes them natively (the same kernel, so the same pixels, on several threads). Where WebGPU grants
 * a device the motion and the warp run there (`OpticalFlowGPU`); otherwise, and for any frame the
 * GPU fails, they run in a worker through the WebAssembly kernel (the script estimator where no
 * worker can start); a frame that cannot be made so is a cross-fade of the two. There is no time
 * budget, and a frame waits for the GPU's set-up to answer: how fast the machine is never changes
 * which frame an export writes.
 */
import type { InterpolationQuality } from '@/project/types';
import { context2D, createSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { FlowFieldCache, INTERPOLATION_QUALITY_PRESETS, OpticalFlowCPU, type FlowField, type InterpolationQualityPreset } from './optical-flow';
import type { FlowJob } from './flow-jobs';
import { startFlowWorker, type FlowRunner } from './flow-runner';
import { OpticalFlowGPU } from './optical-flow-gpu';
import { readCanvasPixels } from '@/engines/effects/frame-bytes';
import { nativeInterpolationAvailable, openNativeInterpolation, type NativeInterpolation } from './native-interpolation';

export interface InterpolationResult {
  /** The in-between frame: the surface it was drawn on (the caller's, else the engine's own, valid until its next call). */
  frame: Surface;
  computeTimeMs: number;
  method: 'optical-flow' | 'blend';
}

type Frame = ImageBitmap | Surface;

/** A frame's pixels over a buffer of its own (kept, and handed to the worker and back). */
const pixelsOver = (buffer: ArrayBuffer, width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(buffer) });

export class FrameInterpolationEngine {
  private preset: InterpolationQualityPreset = INTERPOLATION_QUALITY_PRESETS.medium;
  private cpu = new OpticalFlowCPU(this.preset);
  private readonly cache = new FlowFieldCache(10);
  private runner: FlowRunner | null | undefined;
  /** The pair the worker holds. */
  private workerPair: string | null = null;
  /** The canvas frames are drawn on to be read, and the output where a caller gives none: kept from frame to frame. */
  private reader: { surface: Surface; ctx: Surface2D } | null = null;
  private own: Surface | null = null;
  /** The pair's pixel buffers and the warp's output buffer: handed to the worker, which hands them back. */
  private pairBuffers: [ArrayBuffer, ArrayBuffer] | null = null;
  private out: ArrayBuffer | null = null;
  /** Where no worker starts: the pair's pixels and the warp's output, kept. */
  private scriptPair: { a: ImageData; b: ImageData; out: ImageData } | null = null;
  /** Calls run one after another over the kept canvases and buffers. */
  private queue: Promise<unknown> = Promise.resolve();
  /** The GPU estimator for the current preset, while its set-up answered true. */
  private gpu: OpticalFlowGPU | null = null;
  /** The set-up of the GPU estimator for the current preset. */
  private gpuSetup: Promise<void> | null = null;
  /** False once a set-up found no usable GPU: a new quality then starts none. */
  private gpuAvailable = true;
  /** The pixels of the pair the GPU path read last, and the warp's output picture, kept from frame to frame. */
  private gpuPair: { key: string; a: Uint32Array<ArrayBuffer>; b: Uint32Array<ArrayBuffer> } | null = null;
  private gpuOut: ImageData | null = null;

  /** The shell's session for the current size and quality, and the pair it holds. */
  private native: NativeInterpolation | null = null;
  private nativePair: string | null = null;
  /** False outside the shell, when the caller turned it off, and once the shell failed a frame: the page's paths serve. */
  private nativeWanted: boolean;
  /** The pair's bytes for the shell (frame A then B, with a view of each) and the frame it answers, kept. */
  private nativeBuffers: { pair: Uint8Array<ArrayBuffer>; a: Uint8ClampedArray<ArrayBuffer>; b: Uint8ClampedArray<ArrayBuffer>; out: ImageData } | null = null;

  /** `options.native`: whether the shell may make the frames where the page runs in it (the default). */
  constructor(runner?: FlowRunner | null, options: { native?: boolean } = {}) {
    this.runner = runner;
    this.nativeWanted = options.native ?? true;
  }

  /** Whether in-between frames are made by the shell. */
  usesNative(): boolean {
    return this.nativeWanted && nativeInterpolationAvailable();
  }

  private closeNative(): void {
    this.native?.close();
    this.native = null;
    this.nativePair = null;
  }

  /** Sets up the GPU estimator once (later calls get the same promise); without one the worker serves. */
  initialize(): Promise<void> {
    this.gpuSetup ??= this.startGpu(this.preset);
    return this.gpuSetup;
  }

  /** Whether in-between frames are estimated on the GPU. */
  usesGpu(): boolean {
    return this.gpu?.isReady() === true;
  }

  private async startGpu(preset: InterpolationQualityPreset): Promise<void> {
    const gpu = new OpticalFlowGPU(preset);
    const ready = await gpu.initialize();
    // A quality chosen meanwhile has started a set-up of its own.
    if (ready && this.preset === preset) this.gpu = gpu;
    else gpu.dispose();
    if (!ready && this.preset === preset) this.gpuAvailable = false;
  }

  getQuality(): InterpolationQuality {
    return this.preset.quality;
  }

  setQuality(quality: InterpolationQuality): void {
    if (quality === this.preset.quality) return;
    this.preset = INTERPOLATION_QUALITY_PRESETS[quality];
    this.cpu = new OpticalFlowCPU(this.preset);
    this.cache.clear();
    this.workerPair = null;
    this.gpuPair = null;
    this.closeNative();
    if (this.gpuSetup && this.gpuAvailable) {
      this.gpu?.dispose();
      this.gpu = null;
      this.gpuSetup = this.startGpu(this.preset);
    }
  }

  hasCachedField(mediaId: string, timeA: number, timeB: number): boolean {
    return this.cache.has(this.key(mediaId, timeA, timeB));
  }

  private key(mediaId: string, timeA: number, timeB: number): string {
    return `${this.preset.quality}|${FlowFieldCache.makeKey(mediaId, timeA, timeB)}`;
  }

  private serial<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  /** The output surface at the size, cleared: the caller's, else the engine's own. */
  private output(into: Surface | undefined, width: number, height: number): Surface2D {
    const surface = into ?? (this.own ??= createSurface(width, height));
    if (surface.width !== width || surface.height !== height) {
      surface.width = width;
      surface.height = height;
    }
    const ctx = context2D(surface);
    if (!ctx) throw new Error('no 2D context');
    ctx.clearRect(0, 0, width, height);
    return ctx;
  }

  /** A frame's pixels at the size, read into `into` through the kept reading canvas. */
  private async readPixels(frame: Frame, into: { width: number; height: number; data: Uint8ClampedArray }): Promise<void> {
    const { width, height } = into;
    if (!this.reader || this.reader.surface.width !== width || this.reader.surface.height !== height) {
      const surface = createSurface(width, height);
      const ctx = context2D(surface);
      if (!ctx) throw new Error('no 2D context');
      this.reader = { surface, ctx };
    }
    const ctx = this.reader.ctx;
    ctx.clearRect(0, 0, width, height);
    ctx.drawImage(frame, 0, 0, width, height);
    await readCanvasPixels(ctx, into);
  }

  /** The frame at fraction t between the two, moved along their motion; a cross-fade where that fails. */
  interpolate(frameA: Frame, frameB: Frame, t: number, mediaId: string, timeA: number, timeB: number, into?: Surface): Promise<InterpolationResult> {
    return this.serial(async () => {
      const start = performance.now();
      try {
        const frame = await this.flowFrame(frameA, frameB, t, this.key(mediaId, timeA, timeB), into);
        return { frame, computeTimeMs: performance.now() - start, method: 'optical-flow' as const };
      } catch (error) {
        console.warn('[FrameInterpolation] cross-fading a frame:', error);
        return { frame: this.fade(frameA, frameB, t, into), computeTimeMs: performance.now() - start, method: 'blend' as const };
      }
    });
  }

  private async flowFrame(frameA: Frame, frameB: Frame, t: number, key: string, into: Surface | undefined): Promise<Surface> {
    if (this.usesNative()) {
      try {
        return await this.nativeFrame(frameA, frameB, t, key, into);
      } catch (error) {
        this.closeNative();
        this.nativeWanted = false;
        console.warn("[FrameInterpolation] the shell's frames failed, making them in the page:", error);
      }
    }
    await this.initialize();
    if (this.gpu?.isReady()) {
      try {
        return await this.gpuFrame(this.gpu, frameA, frameB, t, key, into);
      } catch (error) {
        this.gpuPair = null;
        console.warn('[FrameInterpolation] GPU flow failed, using the WebAssembly kernel:', error);
      }
    }
    return this.kernelFrame(frameA, frameB, t, key, into);
  }

  private async nativeFrame(frameA: Frame, frameB: Frame, t: number, key: string, into: Surface | undefined): Promise<Surface> {
    const { width, height } = frameA;
    let native = this.native;
    if (native?.width !== width || native.height !== height) {
      this.closeNative();
      native = await openNativeInterpolation(width, height, this.preset);
      if (!native) throw new Error('the page runs outside the shell');
      this.native = native;
    }
    const bytes = native.frameBytes;
    let buffers = this.nativeBuffers;
    if (buffers?.out.width !== width || buffers.out.height !== height) {
      const pair = new Uint8Array(2 * bytes);
      buffers = this.nativeBuffers = { pair, a: new Uint8ClampedArray(pair.buffer, 0, bytes), b: new Uint8ClampedArray(pair.buffer, bytes, bytes), out: new ImageData(width, height) };
    }
    if (this.nativePair !== key) {
      this.nativePair = null;
      await this.readPixels(frameA, { width, height, data: buffers.a });
      await this.readPixels(frameB, { width, height, data: buffers.b });
      this.cache.set(key, await native.setPair(buffers.pair));
      this.nativePair = key;
    }
    await native.frame(t, buffers.out.data);
    const ctx = this.output(into, width, height);
    ctx.putImageData(buffers.out, 0, 0);
    return ctx.canvas;
  }

  private async gpuFrame(gpu: OpticalFlowGPU, frameA: Frame, frameB: Frame, t: number, key: string, into: Surface | undefined): Promise<Surface> {
    const { width, height } = frameA;
    const count = width * height;
    let pair = this.gpuPair;
    if (pair?.key !== key) {
      const reuse = pair && pair.a.length === count ? pair : null;
      this.gpuPair = null;
      pair = { key, a: reuse?.a ?? new Uint32Array(count), b: reuse?.b ?? new Uint32Array(count) };
      await this.readPixels(frameA, pixelsOver(pair.a.buffer, width, height));
      await this.readPixels(frameB, pixelsOver(pair.b.buffer, width, height));
      this.gpuPair = pair;
    }
    let field = this.cache.get(key);
    if (!field) {
      field = await gpu.computeFlowField(pair.a, pair.b, width, height);
      this.cache.set(key, field);
    }
    const words = await gpu.warpAndBlend(pair.a, pair.b, field, width, height, t);
    if (!this.gpuOut || this.gpuOut.width !== width || this.gpuOut.height !== height) this.gpuOut = new ImageData(width, height);
    new Uint32Array(this.gpuOut.data.buffer).set(words);
    const ctx = this.output(into, width, height);
    ctx.putImageData(this.gpuOut, 0, 0);
    return ctx.canvas;
  }

  private async kernelFrame(frameA: Frame, frameB: Frame, t: number, key: string, into: Surface | undefined): Promise<Surface> {
    const { width, height } = frameA;
    if (this.runner === undefined) this.runner = startFlowWorker();
    if (!this.runner) return this.scriptFrame(frameA, frameB, t, key, into);
    const bytes = width * height * 4;
    const field = this.cache.get(key);
    const job: Omit<FlowJob, 'id'> = { key, preset: this.preset };
    const transfer: ArrayBuffer[] = [];
    if (this.workerPair !== key) {
      const kept = this.pairBuffers;
      this.pairBuffers = null;
      const [a, b] = kept && kept[0].byteLength === bytes ? kept : [new ArrayBuffer(bytes), new ArrayBuffer(bytes)];
      await this.readPixels(frameA, pixelsOver(a, width, height));
      await this.readPixels(frameB, pixelsOver(b, width, height));
      job.pair = { a, b, width, height };
      transfer.push(a, b);
    }
    if (field) job.field = field;
    if (!this.out || this.out.byteLength !== bytes) this.out = new ArrayBuffer(bytes);
    job.warp = { t, out: this.out };
    transfer.push(this.out);
    this.out = null;
    const result = await this.runner.run(job, transfer);
    if (result.pair) this.pairBuffers = [result.pair.a, result.pair.b];
    if (result.out) this.out = result.out;
    if (result.error || !result.out) {
      this.workerPair = null;
      throw new Error(result.error ?? 'no frame from the flow worker');
    }
    this.workerPair = key;
    if (result.field) this.cache.set(key, result.field as FlowField);
    const ctx = this.output(into, width, height);
    ctx.putImageData(new ImageData(new Uint8ClampedArray(result.out), width, height), 0, 0);
    return ctx.canvas;
  }

  /** The script estimator on this thread, where no worker can start. */
  private async scriptFrame(frameA: Frame, frameB: Frame, t: number, key: string, into: Surface | undefined): Promise<Surface> {
    const { width, height } = frameA;
    let pair = this.scriptPair;
    if (pair?.a.width !== width || pair.a.height !== height) pair = this.scriptPair = { a: new ImageData(width, height), b: new ImageData(width, height), out: new ImageData(width, height) };
    await this.readPixels(frameA, pair.a);
    await this.readPixels(frameB, pair.b);
    let field = this.cache.get(key);
    field ??= await this.cpu.computeFlowField(pair.a, pair.b);
    this.cache.set(key, field);
    this.cpu.warpAndBlend(pair.a, pair.b, field, t, pair.out.data);
    const ctx = this.output(into, width, height);
    ctx.putImageData(pair.out, 0, 0);
    return ctx.canvas;
  }

  /** Frame A at opacity 1 − t under frame B at opacity t, on the caller's surface, else the engine's own. */
  crossFade(frameA: Frame, frameB: Frame, t: number, into?: Surface): Promise<Surface> {
    return this.serial(async () => this.fade(frameA, frameB, t, into));
  }

  private fade(frameA: Frame, frameB: Frame, t: number, into: Surface | undefined): Surface {
    const { width, height } = frameA;
    const ctx = this.output(into, width, height);
    ctx.globalAlpha = 1 - t;
    ctx.drawImage(frameA, 0, 0);
    ctx.globalAlpha = t;
    ctx.drawImage(frameB, 0, 0, width, height);
    ctx.globalAlpha = 1;
    return ctx.canvas;
  }

  dispose(): void {
    this.closeNative();
    this.cache.clear();
    this.workerPair = null;
    this.gpuPair = null;
    this.gpu?.dispose();
    this.gpu = null;
    this.gpuSetup = null;
  }
}

let engine: FrameInterpolationEngine | null = null;

export function getFrameInterpolationEngine(): FrameInterpolationEngine {
  if (!engine) {
    engine = new FrameInterpolationEngine();
    void engine.initialize();
  }
  return engine;
}
