/**
 * Frame interpolation for smooth slow motion: the in-between frame at fraction t of two source
 * frames, both moved along their block motion towards the moment and blended. The motion and the
 * warp run in a worker through the WebAssembly kernel (the script estimator where no worker can
 * start); a frame that cannot be made so is a cross-fade of the two. There is no time budget: how
 * fast the machine is never changes which frame an export writes.
 */
import type { InterpolationQuality } from '@/project/types';
import { context2D, createSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { FlowFieldCache, INTERPOLATION_QUALITY_PRESETS, OpticalFlowCPU, type FlowField, type InterpolationQualityPreset, type RgbaImage } from './optical-flow';
import type { FlowJob, FlowJobResult } from './flow-jobs';
import { startJobWorker, type JobRunner } from '@/engines/worker-jobs';

export interface InterpolationResult {
  frame: ImageBitmap;
  computeTimeMs: number;
  method: 'optical-flow' | 'blend';
}

type Frame = ImageBitmap | Surface;

/** What carries the flow work: the worker, or a stand-in in tests. */
export type FlowRunner = JobRunner<Omit<FlowJob, 'id'>, FlowJobResult>;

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

  constructor(runner?: FlowRunner | null) {
    this.runner = runner;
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
    const { width, height } = frameA;
    if (this.runner === undefined) this.runner = startJobWorker(() => new Worker(new URL('./flow.worker.ts', import.meta.url), { type: 'module' }), 'the flow worker failed');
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
  }
}

let engine: FrameInterpolationEngine | null = null;

export function getFrameInterpolationEngine(): FrameInterpolationEngine {
  engine ??= new FrameInterpolationEngine();
  return engine;
}
