/**
 * Video effects engine: applies a clip's ordered video effects to one decoded frame and returns a
 * new bitmap. Filter-stage effects are drawn first in one filtered draw (or, where the canvas has
 * no working `filter`, as the same operations in pixel passes); pixel-stage effects follow in list
 * order, through the WebAssembly kernels when they are loaded, else the script passes.
 */
import { FILTER_STAGE_TYPES, canvasFilterWorks, cssFilter, filterOps, isChainValid, runFilterOps } from './filter-stage';
import { aberrationShift, chromaKeyArgs, chromaSpill, chromaSpillArgs, grainArgs, numberParam, sharpenAmount, sharpenRadius, vignetteArgs, grain, type Params } from './pixel-passes';
import { ScriptRunner, loadWasmRunner, type PixelRunner } from './pixel-kernels';
import { getGlPictureProcessor, type GlPictureProcessor } from '@/engines/gpu/gl-picture';
import { frameSize, type FrameSource } from './frame-source';

export interface EffectInput {
  id?: string;
  type: string;
  enabled: boolean;
  params: Params;
}

export interface ProcessedFrame {
  image: ImageBitmap;
  processingTime: number;
  gpuAccelerated: false;
}

export { frameSize, type FrameSource } from './frame-source';

export interface VideoEffectsEngineOptions {
  width?: number;
  height?: number;
  /** Run per-pixel chains on the page's WebGL2 context where there is one (default true). */
  useGPU?: boolean;
  /** Accepted for the callers' sake; WebGPU is not used for clip pictures. */
  preferWebGPU?: boolean;
  /** "auto" (default): the WebAssembly kernels once `initialize()` has loaded them, else script. */
  pixelBackend?: 'auto' | 'script' | 'wasm';
  /** Run the filter stage as pixel passes even where the canvas has a working `filter`. */
  pixelFilters?: boolean;
}

export const AVAILABLE_FILTERS = [
  'brightness',
  'contrast',
  'saturation',
  'hue',
  'blur',
  'sharpen',
  'vignette',
  'grain',
  'chromaKey',
  'temperature',
  'tint',
  'tonal',
  'shadow',
  'glow',
  'motion-blur',
  'radial-blur',
  'chromatic-aberration',
] as const;

type Ctx = OffscreenCanvasRenderingContext2D;

let filterSupport: boolean | null = null;

/** Whether the 2D canvas applies `filter` (tested once per page). */
export function hasCanvasFilter(): boolean {
  if (filterSupport === null) {
    filterSupport = typeof OffscreenCanvas !== 'undefined' && canvasFilterWorks(() => new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true }));
  }
  return filterSupport;
}

/** Runs one pixel-stage effect on the runner's frame; an unknown type leaves it unchanged. */
export function runPixelEffect(runner: PixelRunner, type: string, p: Params): void {
  switch (type) {
    case 'sharpen':
      runner.sharpen(sharpenAmount(p), sharpenRadius(p));
      break;
    case 'vignette':
      runner.vignette(...vignetteArgs(p));
      break;
    case 'grain': {
      const [amount, size] = grainArgs(p);
      grain(runner.pixels(), amount, Math.random, runner.width, runner.height, size);
      break;
    }
    case 'chromaKey': {
      const key = chromaKeyArgs(p);
      runner.chromaKey(...key);
      const [k, dominant] = chromaSpillArgs(p);
      if (k > 0) chromaSpill(runner.pixels(), ...key, k, dominant);
      break;
    }
    case 'temperature':
      runner.temperature(numberParam(p, 'value', 0));
      break;
    case 'tint':
      runner.tint(numberParam(p, 'value', 0));
      break;
    case 'tonal':
      runner.tonal(numberParam(p, 'shadows', 0), numberParam(p, 'midtones', 0), numberParam(p, 'highlights', 0));
      break;
    case 'motion-blur':
      runner.motionBlur(numberParam(p, 'distance', 0), numberParam(p, 'angle', 0));
      break;
    case 'radial-blur':
      runner.radialBlur(numberParam(p, 'amount', 0), numberParam(p, 'centerX', 50, true), numberParam(p, 'centerY', 50, true));
      break;
    case 'chromatic-aberration':
      runner.chromaticAberration(...aberrationShift(p));
      break;
    default:
      break;
  }
}

export class VideoEffectsEngine {
  private width: number;
  private height: number;
  private useGPU: boolean;
  private readonly backend: 'auto' | 'script' | 'wasm';
  private readonly pixelFilters: boolean;
  private readonly script = new ScriptRunner();
  private wasm: PixelRunner | null = null;
  private preparing: Promise<boolean> | null = null;
  private rendererType: 'legacy-webgl2' | 'cpu' = 'cpu';
  private gl: GlPictureProcessor | null = null;

  constructor(options: VideoEffectsEngineOptions = {}) {
    this.width = options.width ?? 1920;
    this.height = options.height ?? 1080;
    this.useGPU = options.useGPU ?? true;
    this.backend = options.pixelBackend ?? 'auto';
    this.pixelFilters = options.pixelFilters ?? false;
  }

  /** Loads the WebAssembly kernels and notes which GPU context the platform offers (no pass uses one). */
  initialize(): Promise<boolean> {
    if (!this.preparing) {
      this.preparing = (async () => {
        if (this.backend !== 'script') this.wasm = await loadWasmRunner();
        if (this.backend === 'wasm' && !this.wasm) throw new Error('WebAssembly kernels could not be loaded');
        if (this.useGPU) this.gl = await getGlPictureProcessor();
        if (this.gl) {
          this.rendererType = 'legacy-webgl2';
        } else if (this.useGPU) {
          console.warn('WebGL2 not available, falling back to CPU processing');
          this.useGPU = false;
        }
        return true;
      })();
    }
    return this.preparing;
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
  }

  getSize(): { width: number; height: number } {
    return { width: this.width, height: this.height };
  }

  dispose(): void {
    this.preparing = null;
    this.wasm = null;
    this.gl = null;
    this.rendererType = 'cpu';
  }

  /** The WebGL2 processor clip pictures run on, once `initialize()` has found one and while it works. */
  getPictureProcessor(): GlPictureProcessor | null {
    return this.gl?.isUsable() ? this.gl : null;
  }

  /** Whether the filter stage runs as pixel passes even where the canvas applies `filter`. */
  usesPixelFilters(): boolean {
    return this.pixelFilters;
  }

  getRendererType(): string {
    return this.rendererType;
  }

  isUsingWebGPU(): boolean {
    return false;
  }

  getRenderer(): null {
    return null;
  }

  /** Which implementation runs the pixel passes now. */
  getPixelBackend(): 'script' | 'wasm' {
    return this.runner().kind;
  }

  /** The runner the passes use now (the kernels once loaded, else the script). */
  getPixelRunner(): PixelRunner {
    return this.runner();
  }

  private runner(): PixelRunner {
    return this.backend !== 'script' && this.wasm ? this.wasm : this.script;
  }

  getAvailableFilters(): string[] {
    return [...AVAILABLE_FILTERS];
  }

  isFilterSupported(type: string): boolean {
    return (AVAILABLE_FILTERS as readonly string[]).includes(type);
  }

  async applyEffects(image: FrameSource, effects: readonly EffectInput[]): Promise<ProcessedFrame> {
    const start = performance.now();
    const enabled = effects.filter((e) => e.enabled);
    if (enabled.length === 0) {
      const copy = await createImageBitmap(image instanceof ImageData ? image : (image as ImageBitmapSource));
      return { image: copy, processingTime: performance.now() - start, gpuAccelerated: false };
    }
    const { width, height } = frameSize(image);
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d', { willReadFrequently: true }) as Ctx | null;
    if (!ctx) throw new Error('Canvas context not available');
    this.render(ctx, image, width, height, enabled);
    const bitmap = await createImageBitmap(canvas);
    return { image: bitmap, processingTime: performance.now() - start, gpuAccelerated: false };
  }

  /** Draws the frame through the effects onto a context of the frame's size. */
  render(ctx: Ctx, image: FrameSource, width: number, height: number, enabled: readonly EffectInput[]): void {
    const filterEffects = enabled.filter((e) => FILTER_STAGE_TYPES.has(e.type));
    const pixelEffects = enabled.filter((e) => !FILTER_STAGE_TYPES.has(e.type));
    const ops = filterOps(filterEffects.map((e) => ({ type: e.type, params: e.params ?? {} })));
    const valid = ops.length > 0 && isChainValid(ops);
    const native = valid && !this.pixelFilters && hasCanvasFilter();
    if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
    else {
      if (native) ctx.filter = cssFilter(ops);
      ctx.drawImage(image, 0, 0);
      if (native) ctx.filter = 'none';
    }
    const passOps = valid && !native;
    if (!passOps && pixelEffects.length === 0) return;
    const frame = ctx.getImageData(0, 0, width, height);
    const runner = this.runner();
    runner.load(frame.data, width, height);
    if (passOps) {
      runFilterOps(runner.pixels(), width, height, ops, (_d, m) => runner.colorMatrix(m));
    }
    for (const effect of pixelEffects) runPixelEffect(runner, effect.type, effect.params ?? {});
    runner.read(frame.data);
    ctx.putImageData(frame, 0, 0);
  }

  applyEffect(image: FrameSource, effect: EffectInput): Promise<ProcessedFrame> {
    return this.applyEffects(image, [effect]);
  }

  removeEffect<T extends { id?: string }>(effects: readonly T[], id: string): T[] {
    return effects.filter((e) => e.id !== id);
  }

  reorderEffects<T>(effects: readonly T[], from: number, to: number): T[] {
    const copy = [...effects];
    const [moved] = copy.splice(from, 1);
    if (moved !== undefined) copy.splice(to, 0, moved);
    return copy;
  }

  getEffectOrder(effects: readonly EffectInput[]): string[] {
    return effects.filter((e) => e.enabled).map((e) => e.id ?? '');
  }
}

let shared: VideoEffectsEngine | null = null;

/** The page's effects engine; a later call with another size resizes it. */
export function getVideoEffectsEngine(width = 1920, height = 1080): VideoEffectsEngine {
  if (!shared) {
    shared = new VideoEffectsEngine({ width, height });
    shared.initialize().catch((error: unknown) => console.error('[VideoEffectsEngine] Background initialization failed:', error));
  } else {
    const size = shared.getSize();
    if (size.width !== width || size.height !== height) shared.resize(width, height);
  }
  return shared;
}
