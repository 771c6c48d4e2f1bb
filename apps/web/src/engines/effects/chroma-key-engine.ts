/**
 * Green-screen keying: per-clip key settings and the operations that turn them into transparency
 * (a soft ramp by colour distance, spill removal on the edge, a matte view, compositing over a
 * background). Settings live only here; the frame paths key through the effect list instead.
 */
import { CanvasSizedEngine } from './sized-canvases';
import { frameSize, type FrameSource, type ProcessedFrame } from './video-effects-engine';

export interface KeyColor {
  r: number;
  g: number;
  b: number;
}

export interface ChromaKeySettings {
  enabled: boolean;
  keyColor: KeyColor;
  tolerance: number;
  edgeSoftness: number;
  spillSuppression: number;
}

export const DEFAULT_CHROMA_KEY_SETTINGS: Readonly<ChromaKeySettings> = Object.freeze({
  enabled: false,
  keyColor: Object.freeze({ r: 0, g: 1, b: 0 }),
  tolerance: 0.3,
  edgeSoftness: 0.1,
  spillSuppression: 0.5,
});

export function createDefaultChromaKeySettings(): ChromaKeySettings {
  return { ...DEFAULT_CHROMA_KEY_SETTINGS, keyColor: { ...DEFAULT_CHROMA_KEY_SETTINGS.keyColor } };
}

export interface ChromaMatte {
  matte: ImageData;
  transparentPixels: number;
  totalPixels: number;
}

export interface ChromaKeyEngineOptions {
  width: number;
  height: number;
}

const MAX_DISTANCE = 1.732;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The alpha of a colour at distance `d` from the key: 0 inside, 1 outside, a straight ramp between. */
export function keyAlpha(d: number, tolerance: number, edgeSoftness: number): number {
  const centre = MAX_DISTANCE * tolerance;
  const half = 0.5 * edgeSoftness;
  if (d <= centre - half) return 0;
  if (d >= centre + half) return 1;
  return (d - (centre - half)) / (2 * half);
}

function distanceToKey(r: number, g: number, b: number, key: KeyColor): number {
  return Math.sqrt((r - key.r) ** 2 + (g - key.g) ** 2 + (b - key.b) ** 2);
}

/** Keys RGBA pixels in place: colour-distance alpha (replacing the old alpha) and spill removal. */
export function keyPixels(data: Uint8ClampedArray, settings: ChromaKeySettings): void {
  const { keyColor: key, tolerance, edgeSoftness, spillSuppression: k } = settings;
  const dominant = key.g >= key.r && key.g >= key.b ? 1 : key.b >= key.r ? 2 : 0;
  const c = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) {
    c[0] = data[i]! / 255;
    c[1] = data[i + 1]! / 255;
    c[2] = data[i + 2]! / 255;
    const a = keyAlpha(distanceToKey(c[0], c[1], c[2], key), tolerance, edgeSoftness);
    if (k > 0 && a > 0 && a < 1) {
      const o = 1 - a;
      const others = (c[0] + c[1] + c[2] - c[dominant]!) / 2;
      const excess = Math.max(0, c[dominant]! - others);
      c[dominant] = clamp01(c[dominant]! - excess * k * o);
      data[i] = Math.round(c[0] * 255);
      data[i + 1] = Math.round(c[1] * 255);
      data[i + 2] = Math.round(c[2] * 255);
    }
    data[i + 3] = Math.round(a * 255);
  }
}

/** A grey matte of the key's alpha (opaque), in place; answers the count of fully keyed pixels. */
export function mattePixels(data: Uint8ClampedArray, settings: ChromaKeySettings): number {
  let transparent = 0;
  for (let i = 0; i < data.length; i += 4) {
    const a = keyAlpha(distanceToKey(data[i]! / 255, data[i + 1]! / 255, data[i + 2]! / 255, settings.keyColor), settings.tolerance, settings.edgeSoftness);
    if (a === 0) transparent++;
    const v = Math.round(a * 255);
    data[i] = v;
    data[i + 1] = v;
    data[i + 2] = v;
    data[i + 3] = 255;
  }
  return transparent;
}

type Ctx = OffscreenCanvasRenderingContext2D;

export class ChromaKeyEngine extends CanvasSizedEngine {
  private readonly settings = new Map<string, ChromaKeySettings>();

  constructor(options: ChromaKeyEngineOptions = { width: 1920, height: 1080 }) {
    super(options.width, options.height, 1);
  }

  // --- settings -------------------------------------------------------------------------------

  private record(clipId: string): ChromaKeySettings {
    let s = this.settings.get(clipId);
    if (!s) {
      s = createDefaultChromaKeySettings();
      this.settings.set(clipId, s);
    }
    return s;
  }

  enableChromaKey(clipId: string): void {
    this.record(clipId).enabled = true;
  }

  disableChromaKey(clipId: string): void {
    const s = this.settings.get(clipId);
    if (s) s.enabled = false;
  }

  isEnabled(clipId: string): boolean {
    return this.settings.get(clipId)?.enabled ?? false;
  }

  setKeyColor(clipId: string, color: KeyColor): void {
    this.record(clipId).keyColor = { r: clamp01(color.r), g: clamp01(color.g), b: clamp01(color.b) };
  }

  setTolerance(clipId: string, value: number): void {
    this.record(clipId).tolerance = clamp01(value);
  }

  setEdgeSoftness(clipId: string, value: number): void {
    this.record(clipId).edgeSoftness = clamp01(value);
  }

  setSpillSuppression(clipId: string, value: number): void {
    this.record(clipId).spillSuppression = clamp01(value);
  }

  getSettings(clipId: string): ChromaKeySettings | undefined {
    return this.settings.get(clipId);
  }

  setSettings(clipId: string, settings: ChromaKeySettings): void {
    this.settings.set(clipId, { ...settings, keyColor: { ...settings.keyColor } });
  }

  clearSettings(clipId: string): void {
    this.settings.delete(clipId);
  }

  clearAllSettings(): void {
    this.settings.clear();
  }

  // --- canvas ---------------------------------------------------------------------------------

  private context(): Ctx {
    return this.canvases.get(0).ctx;
  }

  /** The image's pixels drawn at its own size on the engine's canvas. */
  private readPixels(image: FrameSource): ImageData {
    const { width, height } = frameSize(image);
    this.resizeTo(width, height);
    const ctx = this.context();
    ctx.clearRect(0, 0, width, height);
    if (image instanceof ImageData) ctx.putImageData(image, 0, 0);
    else ctx.drawImage(image, 0, 0);
    return ctx.getImageData(0, 0, width, height);
  }

  private async toBitmap(pixels: ImageData): Promise<ImageBitmap> {
    const ctx = this.context();
    ctx.putImageData(pixels, 0, 0);
    return createImageBitmap(this.canvases.get(0).canvas);
  }

  // --- image operations -----------------------------------------------------------------------

  async applyChromaKey(image: FrameSource, clipId: string): Promise<ProcessedFrame> {
    const settings = this.settings.get(clipId);
    if (settings?.enabled) return this.applyChromaKeyWithSettings(image, settings);
    const start = performance.now();
    const copy = await createImageBitmap(image as ImageBitmapSource);
    return { image: copy, processingTime: performance.now() - start, gpuAccelerated: false };
  }

  async applyChromaKeyWithSettings(image: FrameSource, settings: ChromaKeySettings): Promise<ProcessedFrame> {
    const start = performance.now();
    const pixels = this.readPixels(image);
    keyPixels(pixels.data, settings);
    const bitmap = await this.toBitmap(pixels);
    return { image: bitmap, processingTime: performance.now() - start, gpuAccelerated: false };
  }

  getMatte(image: FrameSource, clipId: string): ChromaMatte {
    const settings = this.settings.get(clipId);
    const { width, height } = frameSize(image);
    if (!settings?.enabled) {
      const matte = new ImageData(width, height);
      matte.data.fill(255);
      return { matte, transparentPixels: 0, totalPixels: width * height };
    }
    const matte = this.readPixels(image);
    const transparentPixels = mattePixels(matte.data, settings);
    return { matte, transparentPixels, totalPixels: width * height };
  }

  async composite(foreground: FrameSource, background: FrameSource): Promise<ImageBitmap> {
    const { width, height } = frameSize(foreground);
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('2D canvas unavailable');
    drawSource(ctx, background, width, height);
    drawSource(ctx, foreground, width, height);
    return createImageBitmap(canvas);
  }

  async applyAndComposite(foreground: FrameSource, background: FrameSource, clipId: string): Promise<ProcessedFrame> {
    const start = performance.now();
    const keyed = await this.applyChromaKey(foreground, clipId);
    try {
      const image = await this.composite(keyed.image, background);
      return { image, processingTime: performance.now() - start, gpuAccelerated: false };
    } finally {
      keyed.image.close();
    }
  }

  sampleKeyColor(image: FrameSource, x: number, y: number): KeyColor {
    const pixels = this.readPixels(image);
    const px = Math.min(pixels.width - 1, Math.max(0, Math.floor(x * pixels.width)));
    const py = Math.min(pixels.height - 1, Math.max(0, Math.floor(y * pixels.height)));
    const i = (py * pixels.width + px) * 4;
    return { r: pixels.data[i]! / 255, g: pixels.data[i + 1]! / 255, b: pixels.data[i + 2]! / 255 };
  }

  countTransparentPixels(image: FrameSource): number {
    const { data } = this.readPixels(image);
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] === 0) count++;
    return count;
  }
}

function drawSource(ctx: Ctx, image: FrameSource, width: number, height: number): void {
  if (image instanceof ImageData) {
    // putImageData replaces pixels; drawing through a canvas composites them.
    const tmp = new OffscreenCanvas(image.width, image.height);
    tmp.getContext('2d')!.putImageData(image, 0, 0);
    ctx.drawImage(tmp, 0, 0, width, height);
    return;
  }
  ctx.drawImage(image, 0, 0, width, height);
}
