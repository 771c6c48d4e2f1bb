/**
 * Frame interpolation for smooth slow motion: the in-between frame at fraction t of two source
 * frames, both moved along their block motion towards the moment and blended. Where WebGPU grants
 * a device the motion and the warp run there (`OpticalFlowGPU`); otherwise, and for any frame the
 * GPU fails, they run in a worker through the WebAssembly kernel (the script estimator where no
 * worker can start); a frame that cannot be made so is a cross-fade of the two. There is no time
 * budget, and a frame waits for the GPU's set-up to answer: how fast the machine is never changes
 * which frame an export writes.
 */
import type { InterpolationQuality } from '@/project/types';
import { context2D, createSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { FlowFieldCache, INTERPOLATION_QUALITY_PRESETS, OpticalFlowCPU, type FlowField, type InterpolationQualityPreset, type RgbaImage } from './optical-flow';
import type { FlowJob } from './flow-jobs';
import { startFlowWorker, type FlowRunner } from './flow-runner';
import { OpticalFlowGPU } from './optical-flow-gpu';
import { copyPictureBytes } from '@/engines/effects/frame-bytes';

export interface InterpolationResult {
  frame: ImageBitmap;
  computeTimeMs: number;
  method: 'optical-flow' | 'blend';
}

type Frame = ImageBitmap | Surface;

export class FrameInterpolationEngine {
  private preset: InterpolationQualityPreset = INTERPOLATION_QUALITY_PRESETS.medium;
  private cpu = new OpticalFlowCPU(this.preset);
  private readonly cache = new FlowFieldCache(10);
  private runner: FlowRunner | null | undefined;
  /** The pair the worker holds. */
  private workerPair: string | null = null;
  /** Drawing surfaces and the warp's output buffer, kept from frame to frame. */
  private surface: Surface | null = null;
  private ctx: Surface2D | null = null;
  private out: ArrayBuffer | null = null;
  /** The GPU estimator for the current preset, while its set-up answered true. */
  private gpu: OpticalFlowGPU | null = null;
  /** The set-up of the GPU estimator for the current preset. */
  private gpuSetup: Promise<void> | null = null;
  /** False once a set-up found no usable GPU: a new quality then starts none. */
  private gpuAvailable = true;
  /** The pixels of the pair the GPU path read last, and the warp's output picture, kept from frame to frame. */
  private gpuPair: { key: string; a: Uint32Array<ArrayBuffer>; b: Uint32Array<ArrayBuffer> } | null = null;
  private gpuOut: ImageData | null = null;

  constructor(runner?: FlowRunner | null) {
    this.runner = runner;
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

  private canvas(width: number, height: number): Surface2D {
    if (!this.surface || this.surface.width !== width || this.surface.height !== height) {
      this.surface = createSurface(width, height);
      this.ctx = context2D(this.surface);
    }
    if (!this.ctx) throw new Error('no 2D context');
    return this.ctx;
  }

  private pixels(frame: Frame, width: number, height: number): ImageData {
    const ctx = this.canvas(width, height);
    ctx.clearRect(0, 0, width, height);
    ctx.drawImage(frame, 0, 0, width, height);
    return ctx.getImageData(0, 0, width, height);
  }

  async interpolate(frameA: Frame, frameB: Frame, t: number, mediaId: string, timeA: number, timeB: number): Promise<InterpolationResult> {
    const start = performance.now();
    try {
      const frame = await this.flowFrame(frameA, frameB, t, this.key(mediaId, timeA, timeB));
      return { frame, computeTimeMs: performance.now() - start, method: 'optical-flow' };
    } catch (error) {
      console.warn('[FrameInterpolation] cross-fading a frame:', error);
      return { frame: await this.crossFade(frameA, frameB, t), computeTimeMs: performance.now() - start, method: 'blend' };
    }
  }

  private async flowFrame(frameA: Frame, frameB: Frame, t: number, key: string): Promise<ImageBitmap> {
    await this.initialize();
    if (this.gpu?.isReady()) {
      try {
        return await this.gpuFrame(this.gpu, frameA, frameB, t, key);
      } catch (error) {
        this.gpuPair = null;
        console.warn('[FrameInterpolation] GPU flow failed, using the WebAssembly kernel:', error);
      }
    }
    return this.kernelFrame(frameA, frameB, t, key);
  }

  /** A frame's pixels as words into `into` (frame A's size): copied straight where the platform can, else read from the canvas. */
  private async words(frame: Frame, into: Uint32Array<ArrayBuffer>, width: number, height: number): Promise<void> {
    const bytes = new Uint8Array(into.buffer);
    if (frame.width === width && frame.height === height && (await copyPictureBytes(frame, bytes))) return;
    bytes.set(this.pixels(frame, width, height).data);
  }

  private async gpuFrame(gpu: OpticalFlowGPU, frameA: Frame, frameB: Frame, t: number, key: string): Promise<ImageBitmap> {
    const { width, height } = frameA;
    const count = width * height;
    let pair = this.gpuPair;
    if (pair?.key !== key) {
      const reuse = pair && pair.a.length === count ? pair : null;
      this.gpuPair = null;
      pair = { key, a: reuse?.a ?? new Uint32Array(count), b: reuse?.b ?? new Uint32Array(count) };
      await this.words(frameA, pair.a, width, height);
      await this.words(frameB, pair.b, width, height);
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
    const ctx = this.canvas(width, height);
    ctx.putImageData(this.gpuOut, 0, 0);
    return createImageBitmap(this.surface!);
  }

  private async kernelFrame(frameA: Frame, frameB: Frame, t: number, key: string): Promise<ImageBitmap> {
    const { width, height } = frameA;
    if (this.runner === undefined) this.runner = startFlowWorker();
    const bytes = width * height * 4;
    let field = this.cache.get(key);
    if (!this.runner) {
      const a = this.pixels(frameA, width, height);
      const b = this.pixels(frameB, width, height);
      field ??= await this.cpu.computeFlowField(a, b);
      this.cache.set(key, field);
      return this.toBitmap(this.cpu.warpAndBlend(a, b, field, t));
    }
    const job: Omit<FlowJob, 'id'> = { key, preset: this.preset };
    const transfer: ArrayBuffer[] = [];
    if (this.workerPair !== key) {
      const a = this.pixels(frameA, width, height).data.buffer as ArrayBuffer;
      const b = this.pixels(frameB, width, height).data.buffer as ArrayBuffer;
      job.pair = { a, b, width, height };
      transfer.push(a, b);
    }
    if (field) job.field = field;
    if (!this.out || this.out.byteLength !== bytes) this.out = new ArrayBuffer(bytes);
    job.warp = { t, out: this.out };
    transfer.push(this.out);
    this.out = null;
    const result = await this.runner.run(job, transfer);
    if (result.out) this.out = result.out;
    if (result.error || !result.out) {
      this.workerPair = null;
      throw new Error(result.error ?? 'no frame from the flow worker');
    }
    this.workerPair = key;
    if (result.field) this.cache.set(key, result.field as FlowField);
    return this.toBitmap({ data: new Uint8ClampedArray(result.out), width, height });
  }

  private toBitmap(image: RgbaImage): Promise<ImageBitmap> {
    const data = image.data instanceof Uint8ClampedArray ? image.data : new Uint8ClampedArray(image.data.buffer, image.data.byteOffset, image.data.byteLength);
    return createImageBitmap(new ImageData(data as Uint8ClampedArray<ArrayBuffer>, image.width, image.height));
  }

  /** Frame A at opacity 1 − t under frame B at opacity t. */
  async crossFade(frameA: Frame, frameB: Frame, t: number): Promise<ImageBitmap> {
    const { width, height } = frameA;
    const ctx = this.canvas(width, height);
    ctx.clearRect(0, 0, width, height);
    ctx.globalAlpha = 1 - t;
    ctx.drawImage(frameA, 0, 0);
    ctx.globalAlpha = t;
    ctx.drawImage(frameB, 0, 0, width, height);
    ctx.globalAlpha = 1;
    return createImageBitmap(this.surface!);
  }

  dispose(): void {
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
