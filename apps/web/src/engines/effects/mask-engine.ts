/**
 * Clip masks: closed outlines in fractions of the frame with softness, growth, inversion, opacity
 * and keyframed outlines, and the operation that turns a mask into transparency on a frame. A track
 * matte takes its region from another clip: the rectangle of its bounds, or its picture's alpha or
 * brightness. The clips keep their masks (saved and undone with the project); the engine holds the
 * ones being edited, loaded from a clip, and every change replaces the stored record with an updated
 * copy.
 */
import { timedRandomId } from '@/project/random-id';
import { expandMatte, featherMatte, getLoadedMaskModule, loadMaskModule } from './mask-matte';
import { createDefaultPath, outlineAtTime, shapeToPath, traceOutline, type MaskEasing, type MaskPath, type MaskShape } from './mask-paths';
import { CanvasSizedEngine } from './sized-canvases';
import { frameSize, type FrameSource } from './video-effects-engine';
import { readCanvasAlpha, readCanvasPixels } from './frame-bytes';

export * from './mask-paths';

export type MaskType = 'shape' | 'drawn' | 'track-matte';
/** What of a track matte's source clip makes the region: its bounds' rectangle, its alpha or its brightness. */
export type MatteSource = 'bounds' | 'alpha' | 'luminance';

/** Whether the mask takes its region from its source clip's picture (alpha or luminance). */
export function usesSourcePicture(mask: Pick<Mask, 'type' | 'matteSource'>): boolean {
  return mask.type === 'track-matte' && (mask.matteSource === 'alpha' || mask.matteSource === 'luminance');
}

export interface MaskKeyframe {
  id: string;
  time: number;
  path: MaskPath;
  easing: MaskEasing;
}

export interface Mask {
  id: string;
  clipId: string;
  type: MaskType;
  path: MaskPath;
  feathering: number;
  inverted: boolean;
  expansion: number;
  opacity: number;
  keyframes: MaskKeyframe[];
  sourceClipId?: string;
  matteSource?: MatteSource;
}

export interface MaskEngineOptions {
  width: number;
  height: number;
}

const maskId = () => timedRandomId('mask-');
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * Multiplies the RGBA pixels' alpha by the mask alpha (one byte per pixel) and by `opacity`.
 */
export function applyMatte(pixels: Uint8ClampedArray, matte: Uint8Array | Uint8ClampedArray, opacity: number): void {
  const o = opacity < 1 ? Math.max(0, opacity) : 1;
  for (let i = 0, p = 3; i < matte.length; i++, p += 4) pixels[p] = Math.round((pixels[p]! * matte[i]! * o) / 255);
}

/** Softens then grows or shrinks a matte in place (WebAssembly when loaded, else script). */
export function shapeMatte(matte: Uint8Array, width: number, height: number, feathering: number, expansion: number): void {
  if (feathering > 0) featherMatte(matte, width, height, feathering);
  if (expansion !== 0) {
    const kernel = getLoadedMaskModule();
    if (kernel) kernel.expand(matte, width, height, expansion);
    else expandMatte(matte, width, height, expansion);
  }
}

/** A masked picture: one of the engine's result canvases. */
export interface MaskedFrame {
  image: OffscreenCanvas;
  processingTime: number;
  gpuAccelerated: false;
}

export class MaskEngine extends CanvasSizedEngine {
  private readonly masks = new Map<string, Mask>();
  private queue: Promise<unknown> = Promise.resolve();
  private turn = 0;
  private pixels: ImageData | null = null;
  private matte = new Uint8Array(0);

  constructor(options: MaskEngineOptions = { width: 1920, height: 1080 }) {
    // The two result canvases in turn, and the outline's.
    super(options.width, options.height, 3);
  }

  // --- records --------------------------------------------------------------------------------

  private add(mask: Omit<Mask, 'id' | 'feathering' | 'inverted' | 'expansion' | 'opacity' | 'keyframes'>): Mask {
    const record: Mask = { id: maskId(), feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], ...mask };
    this.masks.set(record.id, record);
    return record;
  }

  private change(maskId: string, changes: Partial<Mask>): void {
    const mask = this.masks.get(maskId);
    if (mask) this.masks.set(maskId, { ...mask, ...changes, id: mask.id });
  }

  createShapeMask(clipId: string, shape: MaskShape): Mask {
    return this.add({ clipId, type: 'shape', path: shapeToPath(shape) });
  }

  createDrawnMask(clipId: string, path: MaskPath): Mask {
    return this.add({ clipId, type: 'drawn', path });
  }

  createTrackMatteMask(clipId: string, sourceClipId: string, matteSource: MatteSource = 'bounds'): Mask {
    return this.add({ clipId, type: 'track-matte', path: createDefaultPath(), sourceClipId, matteSource });
  }

  setMatteSource(maskId: string, sourceClipId: string, matteSource?: MatteSource): void {
    const mask = this.masks.get(maskId);
    if (mask) this.change(maskId, { sourceClipId, matteSource: matteSource ?? mask.matteSource });
  }

  getMask(maskId: string): Mask | undefined {
    return this.masks.get(maskId);
  }

  getMasksForClip(clipId: string): Mask[] {
    return [...this.masks.values()].filter((m) => m.clipId === clipId);
  }

  /** Makes `masks` (copied, in order) the clip's masks, in place of the ones it had. */
  loadMasksForClip(clipId: string, masks: readonly Mask[]): void {
    this.deleteMasksForClip(clipId);
    for (const mask of masks) this.masks.set(mask.id, { ...structuredClone(mask), clipId });
  }

  updateMaskPath(maskId: string, path: MaskPath): void {
    this.change(maskId, { path });
  }

  setFeathering(maskId: string, value: number): void {
    this.change(maskId, { feathering: clamp(value, 0, 100) });
  }

  setInverted(maskId: string, inverted: boolean): void {
    this.change(maskId, { inverted });
  }

  setExpansion(maskId: string, value: number): void {
    this.change(maskId, { expansion: clamp(value, -100, 100) });
  }

  setOpacity(maskId: string, value: number): void {
    this.change(maskId, { opacity: clamp(value, 0, 1) });
  }

  deleteMask(maskId: string): void {
    this.masks.delete(maskId);
  }

  deleteMasksForClip(clipId: string): void {
    for (const [id, mask] of this.masks) if (mask.clipId === clipId) this.masks.delete(id);
  }

  clearAllMasks(): void {
    this.masks.clear();
  }

  addMaskKeyframe(maskId: string, time: number, path: MaskPath): MaskKeyframe | undefined {
    const mask = this.masks.get(maskId);
    if (!mask) return undefined;
    const keyframe: MaskKeyframe = { id: timedRandomId('mask-'), time, path, easing: 'linear' };
    this.change(maskId, { keyframes: [...mask.keyframes, keyframe].sort((a, b) => a.time - b.time) });
    return keyframe;
  }

  removeMaskKeyframe(maskId: string, keyframeId: string): void {
    const mask = this.masks.get(maskId);
    if (mask) this.change(maskId, { keyframes: mask.keyframes.filter((k) => k.id !== keyframeId) });
  }

  setKeyframeEasing(maskId: string, keyframeId: string, easing: MaskEasing): void {
    const mask = this.masks.get(maskId);
    if (mask) this.change(maskId, { keyframes: mask.keyframes.map((k) => (k.id === keyframeId ? { ...k, easing } : k)) });
  }

  getMaskAtTime(maskId: string, time: number): MaskPath | undefined {
    const mask = this.masks.get(maskId);
    return mask ? outlineAtTime(mask, time) : undefined;
  }

  /**
   * The image with the mask applied: inside kept (outside when inverted), softened, grown or shrunk.
   * The result is one of the engine's two result canvases, used in turn, so it stays whole while the
   * next call draws; calls run one after another on the engine's kept canvases and buffers.
   *
   * `outline`, when given, stands for the mask's own (a track matte's source bounds at this frame).
   * `source`: for an alpha or luminance track matte, the source clip's picture laid out on the frame;
   * its alpha, or its brightness times its alpha, is the mask, stretched over the image as outlines
   * are. Without it such a matte keeps its outline.
   */
  applyMask(image: FrameSource, mask: Mask, time?: number, outline?: MaskPath, source?: CanvasImageSource): Promise<MaskedFrame> {
    const run = this.queue.then(() => this.masked(image, mask, time, outline, source));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async masked(image: FrameSource, mask: Mask, time: number | undefined, given: MaskPath | undefined, source: CanvasImageSource | undefined): Promise<MaskedFrame> {
    const start = performance.now();
    // The growth kernel: loaded once for the page on the first frame (the script version stands in
    // where it cannot load).
    await loadMaskModule();
    const { width, height } = frameSize(image);
    this.resizeTo(width, height);
    this.turn ^= 1;
    const { ctx: result, canvas: resultCanvas } = this.canvases.get(this.turn === 0 ? 0 : 2);
    const maskCtx = this.canvases.get(1).ctx;
    if (this.pixels?.width !== width || this.pixels.height !== height) {
      this.pixels = new ImageData(width, height);
      this.matte = new Uint8Array(width * height);
    }
    const { pixels, matte } = this;
    maskCtx.clearRect(0, 0, width, height);

    if (source && usesSourcePicture(mask)) {
      await this.sourceMatte(maskCtx, source, mask.matteSource === 'luminance', width, height);
      if (mask.inverted) for (let i = 0; i < matte.length; i++) matte[i] = 255 - matte[i]!;
    } else {
      const outline = given ?? (time !== undefined ? outlineAtTime(mask, time) : mask.path);
      maskCtx.fillStyle = '#fff';
      if (mask.inverted) {
        maskCtx.fillRect(0, 0, width, height);
        maskCtx.globalCompositeOperation = 'destination-out';
      }
      maskCtx.beginPath();
      if (traceOutline(maskCtx, outline, width, height)) maskCtx.fill('nonzero');
      maskCtx.globalCompositeOperation = 'source-over';
      await readCanvasAlpha(maskCtx, pixels, matte);
    }
    shapeMatte(matte, width, height, mask.feathering, mask.expansion);

    if (image instanceof ImageData) pixels.data.set(image.data);
    else {
      result.clearRect(0, 0, width, height);
      result.drawImage(image, 0, 0);
      await readCanvasPixels(result, pixels);
    }
    applyMatte(pixels.data, matte, mask.opacity);
    result.putImageData(pixels, 0, 0);
    return { image: resultCanvas, processingTime: performance.now() - start, gpuAccelerated: false };
  }

  /**
   * The matte from a source picture stretched over the mask canvas: its alpha, or its brightness
   * (Rec. 709 weights) over black, which is its brightness times its alpha.
   */
  private async sourceMatte(ctx: OffscreenCanvasRenderingContext2D, source: CanvasImageSource, luminance: boolean, width: number, height: number): Promise<void> {
    const { pixels, matte } = this;
    if (!pixels) return;
    if (!luminance) {
      ctx.drawImage(source, 0, 0, width, height);
      await readCanvasAlpha(ctx, pixels, matte);
      return;
    }
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(source, 0, 0, width, height);
    await readCanvasPixels(ctx, pixels);
    const d = pixels.data;
    for (let i = 0, p = 0; i < matte.length; i++, p += 4) matte[i] = Math.round(0.2126 * d[p]! + 0.7152 * d[p + 1]! + 0.0722 * d[p + 2]!);
  }
}
