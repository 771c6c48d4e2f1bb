/**
 * Background removal: replaces what lies behind the people in a clip's frames by a blur of the frame,
 * a flat colour, the clip's own background picture, or transparency, per clip. People are separated
 * from the background by the person segmentation model; when the model cannot be loaded a basic mask
 * from each pixel's brightness and saturation is used instead, and the engine says so
 * (`usesBasicMode`). A start-up failure of the engine itself rejects `initialize`.
 *
 * One set of canvases serves every clip: each call does all of its canvas work without giving up the
 * thread, from sizing the canvases to taking the output bitmap; the only wait (the person mask) comes
 * before any canvas is touched.
 */
import { canvasFilterWorks, runFilterOps } from '@/engines/effects/filter-stage';
import { heuristicMask, thresholdMask } from './mask-kernels';
import { getPersonSegmentationEngine, type FrameKey, type PersonSegmentationEngine } from './person-segmentation-engine';

export type BackgroundMode = 'blur' | 'color' | 'image' | 'transparent';

export interface BackgroundSettings {
  enabled: boolean;
  mode: BackgroundMode;
  /** Blur radius of the "blur" mode, in pixels. */
  blurAmount: number;
  /** Fill of the "color" mode, a CSS colour. */
  backgroundColor: string;
  /** The address of the clip's chosen background picture, kept for the inspector. */
  backgroundImageUrl?: string;
  /** Softening of the mask's edge in pixels; 0 switches it off. */
  edgeBlur: number;
  /** Confidence (0..1) from which the segmentation mask counts as fully foreground. */
  threshold: number;
}

export const DEFAULT_BACKGROUND_SETTINGS: Readonly<BackgroundSettings> = Object.freeze({
  enabled: false,
  mode: 'blur',
  blurAmount: 15,
  backgroundColor: '#00ff00',
  edgeBlur: 3,
  threshold: 0.7,
});

export type BackgroundProgress = (percent: number, message: string) => void;

type Ctx = OffscreenCanvasRenderingContext2D;
type Drawable = CanvasImageSource;

interface Surfaces {
  work: Ctx;
  mask: Ctx;
  output: Ctx;
}

function context(canvas: OffscreenCanvas): Ctx {
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Background removal could not create its drawing surfaces');
  return ctx;
}

export class BackgroundRemovalEngine {
  private surfaces: Surfaces | null = null;
  private readonly settings = new Map<string, BackgroundSettings>();
  private readonly pictures = new Map<string, ImageBitmap>();
  private segmentation = false;
  private basicReason: string | null = null;
  private filters = false;
  private maskPixels: ImageData | null = null;
  private heuristicScratch = new Uint8Array(0);

  constructor(private readonly segmenter: PersonSegmentationEngine = getPersonSegmentationEngine()) {}

  /**
   * Sets up the canvases and the segmentation model. A model that cannot be loaded leaves the engine
   * on its basic mask (`usesBasicMode`); any other failure rejects and leaves the engine uninitialised.
   */
  async initialize(onProgress?: BackgroundProgress): Promise<void> {
    if (this.surfaces) return;
    onProgress?.(10, 'Initializing background removal...');
    const made = (): Surfaces => ({ work: context(new OffscreenCanvas(1920, 1080)), mask: context(new OffscreenCanvas(1920, 1080)), output: context(new OffscreenCanvas(1920, 1080)) });
    const surfaces = made();
    onProgress?.(50, 'Loading AI segmentation model...');
    try {
      await this.segmenter.initialize();
      this.segmentation = true;
      this.basicReason = null;
    } catch (error) {
      this.segmentation = false;
      this.basicReason = error instanceof Error && error.message ? error.message : 'the segmentation model could not be loaded';
      console.warn('[BackgroundRemoval] The segmentation model could not be loaded; the basic mask is used:', error);
    }
    this.filters = canvasFilterWorks(() => new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true }));
    onProgress?.(100, 'Background removal ready');
    this.surfaces = surfaces;
  }

  isInitialized(): boolean {
    return this.surfaces !== null;
  }

  /** Why the basic brightness-and-saturation mask is in use instead of the model, or null while the model is. */
  basicModeReason(): string | null {
    return this.isInitialized() && !this.segmentation ? this.basicReason : null;
  }

  usesBasicMode(): boolean {
    return this.isInitialized() && !this.segmentation;
  }

  setSettings(clipId: string, changes: Partial<BackgroundSettings>): void {
    this.settings.set(clipId, { ...this.getSettings(clipId), ...changes });
  }

  getSettings(clipId: string): BackgroundSettings {
    return { ...(this.settings.get(clipId) ?? DEFAULT_BACKGROUND_SETTINGS) };
  }

  /** Whether the clip's frames are processed now. */
  isActive(clipId: string): boolean {
    return this.isInitialized() && this.getSettings(clipId).enabled;
  }

  /**
   * Fetches and decodes the picture at the address and makes it the clip's background picture; a
   * failure rejects and leaves the clip's previous picture in place.
   */
  async setBackgroundImage(clipId: string, address: string): Promise<void> {
    const response = await fetch(address);
    if (!response.ok) throw new Error(`The background picture could not be read (${response.status})`);
    const picture = await createImageBitmap(await response.blob());
    this.releasePicture(clipId);
    this.pictures.set(clipId, picture);
  }

  /** Gives the clip `toId` (a copy of `fromId`) the settings and background picture of `fromId`. */
  carrySettings(fromId: string, toId: string): void {
    const settings = this.settings.get(fromId);
    if (settings) this.settings.set(toId, { ...settings });
    const picture = this.pictures.get(fromId);
    if (picture && picture !== this.pictures.get(toId)) {
      this.releasePicture(toId);
      this.pictures.set(toId, picture);
    }
  }

  /** Takes the clip's background picture away, closing it unless another clip shows it too. */
  private releasePicture(clipId: string): void {
    const picture = this.pictures.get(clipId);
    if (!picture) return;
    this.pictures.delete(clipId);
    if (![...this.pictures.values()].includes(picture)) picture.close();
  }

  hasBackgroundImage(clipId: string): boolean {
    return this.pictures.has(clipId);
  }

  /**
   * The frame with the clip's background replaced, at width × height, or the input itself while the
   * clip's removal is off. `frame` names the source frame, so a mask is only ever reused for it.
   */
  async processFrame(clipId: string, image: Drawable, width: number, height: number, frame?: FrameKey): Promise<Drawable> {
    const settings = this.getSettings(clipId);
    if (!settings.enabled || !this.surfaces) return image;
    width = Math.max(1, Math.round(width));
    height = Math.max(1, Math.round(height));
    if (this.segmentation) {
      const person = await this.segmenter.getPersonMask(image as Drawable & { width: number; height: number }, frame);
      // The engine may have been disposed while the mask was made.
      if (!person || !this.surfaces) return image;
      this.size(width, height);
      this.segmentationMask(person.mask, person.width, person.height, settings);
      return this.composite(clipId, image, width, height, settings);
    }
    this.size(width, height);
    this.basicMask(image, width, height, settings);
    return this.composite(clipId, image, width, height, settings);
  }

  dispose(): void {
    this.surfaces = null;
    for (const picture of this.pictures.values()) picture.close();
    this.pictures.clear();
    this.settings.clear();
    this.segmentation = false;
    this.basicReason = null;
    this.maskPixels = null;
  }

  private size(width: number, height: number): void {
    for (const ctx of Object.values(this.surfaces!) as Ctx[]) {
      if (ctx.canvas.width !== width || ctx.canvas.height !== height) {
        ctx.canvas.width = width;
        ctx.canvas.height = height;
      }
    }
  }

  private maskBuffer(width: number, height: number): ImageData {
    if (this.maskPixels?.width !== width || this.maskPixels.height !== height) this.maskPixels = new ImageData(width, height);
    return this.maskPixels;
  }

  /** The segmentation mask, thresholded and softened, into the mask canvas (alpha = person weight). */
  private segmentationMask(mask: Uint8ClampedArray, maskWidth: number, maskHeight: number, settings: BackgroundSettings): void {
    const ctx = this.surfaces!.mask;
    const { width, height } = ctx.canvas;
    const pixels = this.maskBuffer(maskWidth, maskHeight);
    pixels.data.set(mask.subarray(0, pixels.data.length));
    if (settings.threshold !== 0.7 || settings.edgeBlur > 0) thresholdMask(pixels.data, settings.threshold);
    ctx.clearRect(0, 0, width, height);
    if (maskWidth === width && maskHeight === height) {
      if (settings.edgeBlur > 0 && !this.filters) runFilterOps(pixels.data, width, height, [{ kind: 'blur', amount: settings.edgeBlur }]);
      ctx.putImageData(pixels, 0, 0);
    } else {
      // A mask of another size is drawn scaled through the work canvas.
      const work = this.surfaces!.work;
      work.canvas.width = maskWidth;
      work.canvas.height = maskHeight;
      work.putImageData(pixels, 0, 0);
      ctx.drawImage(work.canvas, 0, 0, width, height);
      work.canvas.width = width;
      work.canvas.height = height;
      if (settings.edgeBlur > 0 && !this.filters) this.blurInPlace(ctx, settings.edgeBlur);
    }
    if (settings.edgeBlur > 0 && this.filters) this.blurInPlace(ctx, settings.edgeBlur);
  }

  /** The basic mask of the frame into the mask canvas, its weight carried in the alpha. */
  private basicMask(image: Drawable, width: number, height: number, settings: BackgroundSettings): void {
    const { work, mask } = this.surfaces!;
    work.clearRect(0, 0, width, height);
    work.drawImage(image, 0, 0, width, height);
    const pixels = work.getImageData(0, 0, width, height).data;
    const out = this.maskBuffer(width, height);
    if (this.heuristicScratch.length !== width * height) this.heuristicScratch = new Uint8Array(width * height);
    heuristicMask(pixels, width, height, settings.edgeBlur, out.data, this.heuristicScratch);
    for (let i = 0; i < out.data.length; i += 4) out.data[i + 3] = out.data[i]!;
    mask.putImageData(out, 0, 0);
  }

  /** Blurs a canvas's own picture by a radius in pixels. */
  private blurInPlace(ctx: Ctx, radius: number): void {
    const { width, height } = ctx.canvas;
    if (this.filters) {
      const work = this.surfaces!.work;
      work.clearRect(0, 0, width, height);
      work.drawImage(ctx.canvas, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.filter = `blur(${radius}px)`;
      ctx.drawImage(work.canvas, 0, 0);
      ctx.filter = 'none';
      return;
    }
    const pixels = ctx.getImageData(0, 0, width, height);
    runFilterOps(pixels.data, width, height, [{ kind: 'blur', amount: radius }]);
    ctx.putImageData(pixels, 0, 0);
  }

  /** The background by mode under the frame's masked subject, as a bitmap of the output canvas. */
  private composite(clipId: string, image: Drawable, width: number, height: number, settings: BackgroundSettings): ImageBitmap {
    const { work, mask, output } = this.surfaces!;
    output.clearRect(0, 0, width, height);
    switch (settings.mode) {
      case 'blur':
        output.drawImage(image, 0, 0, width, height);
        if (settings.blurAmount > 0) this.blurInPlace(output, settings.blurAmount);
        break;
      case 'color':
        output.fillStyle = settings.backgroundColor;
        output.fillRect(0, 0, width, height);
        break;
      case 'image': {
        const picture = this.pictures.get(clipId);
        if (picture) output.drawImage(picture, 0, 0, width, height);
        else {
          output.fillStyle = '#000000';
          output.fillRect(0, 0, width, height);
        }
        break;
      }
      case 'transparent':
        break;
      default:
        output.drawImage(image, 0, 0, width, height);
        return output.canvas.transferToImageBitmap();
    }
    work.clearRect(0, 0, width, height);
    work.globalCompositeOperation = 'source-over';
    work.drawImage(image, 0, 0, width, height);
    work.globalCompositeOperation = 'destination-in';
    work.drawImage(mask.canvas, 0, 0, width, height);
    work.globalCompositeOperation = 'source-over';
    output.drawImage(work.canvas, 0, 0);
    return output.canvas.transferToImageBitmap();
  }
}

let engine: BackgroundRemovalEngine | null = null;

/** Creates the shared engine when missing (its set-up is `initialize`). */
export function initializeBackgroundRemovalEngine(): BackgroundRemovalEngine {
  engine ??= new BackgroundRemovalEngine();
  return engine;
}

/** The shared engine, or null before anything created it. */
export function getBackgroundRemovalEngine(): BackgroundRemovalEngine | null {
  return engine;
}

/** Whether the clip's frames go through background removal now. */
export function removesBackground(clipId: string): boolean {
  return engine?.isActive(clipId) ?? false;
}
