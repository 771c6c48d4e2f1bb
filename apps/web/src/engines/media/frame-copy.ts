/**
 * Decoded video frames onto canvases through their pixels. WebKitGTK's decoder hands out frames that
 * a canvas sometimes draws as black (the GPU copy is not there yet), depending on how busy the
 * machine is; the frame's own pixels, read with `copyTo` in RGBA, are always there. Each copier
 * keeps its pixel buffer and staging canvas, so a run of frames of one size allocates nothing new.
 */
import type * as Mediabunny from 'mediabunny';

type Surface = HTMLCanvasElement | OffscreenCanvas;
type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export type FrameFit = 'contain' | 'cover' | 'fill';

function createSurface(width: number, height: number): Surface {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(surface: Surface): Context2D {
  const ctx = surface.getContext('2d') as Context2D | null;
  if (!ctx) throw new Error('Canvas2D context not available');
  return ctx;
}

/** Whether this engine copies frames out as RGBA; learnt from the first copy that is tried. */
let rgbaCopy: boolean | null = null;

export class FrameCopier {
  private pixels: ImageData | null = null;
  private staging: Surface | null = null;

  /**
   * Draws the sample upright (its rotation applied) into the `width`×`height` area at the context's
   * origin, fitted as asked; the area is cleared first, so what `contain` leaves free is transparent.
   */
  async draw(sample: Mediabunny.VideoSample, ctx: Context2D, width: number, height: number, fit: FrameFit = 'fill'): Promise<void> {
    const frame = sample.toVideoFrame();
    try {
      await this.drawFrame(frame, sample.rotation, ctx, width, height, fit);
    } finally {
      frame.close();
    }
  }

  private async drawFrame(frame: VideoFrame, rotation: number, ctx: Context2D, width: number, height: number, fit: FrameFit): Promise<void> {
    const source = await this.unrotated(frame);
    const turned = rotation === 90 || rotation === 270;
    const uprightWidth = turned ? source.height : source.width;
    const uprightHeight = turned ? source.width : source.height;
    let w = width;
    let h = height;
    if (fit !== 'fill') {
      const scale = (fit === 'contain' ? Math.min : Math.max)(width / uprightWidth, height / uprightHeight);
      w = uprightWidth * scale;
      h = uprightHeight * scale;
    }
    ctx.save();
    try {
      ctx.clearRect(0, 0, width, height);
      ctx.beginPath();
      ctx.rect(0, 0, width, height);
      ctx.clip();
      ctx.translate(width / 2, height / 2);
      ctx.rotate((rotation * Math.PI) / 180);
      const [dw, dh] = turned ? [h, w] : [w, h];
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(source.canvas ?? frame, -dw / 2, -dh / 2, dw, dh);
    } finally {
      ctx.restore();
    }
  }

  /** The frame's pixels at their coded orientation on the staging canvas (null canvas: draw the frame itself). */
  private async unrotated(frame: VideoFrame): Promise<{ canvas: Surface | null; width: number; height: number }> {
    const width = frame.visibleRect?.width ?? frame.codedWidth;
    const height = frame.visibleRect?.height ?? frame.codedHeight;
    // A frame whose display size differs from its coded size (non-square pixels) is stretched to it.
    const shown = { width: frame.displayWidth || width, height: frame.displayHeight || height };
    if (rgbaCopy === false) return { canvas: null, ...shown };
    if (!this.pixels || this.pixels.width !== width || this.pixels.height !== height) {
      this.pixels = new ImageData(width, height);
      this.staging = createSurface(width, height);
    }
    try {
      await frame.copyTo(this.pixels.data, { format: 'RGBA', colorSpace: 'srgb' } as VideoFrameCopyToOptions);
      rgbaCopy = true;
    } catch (error) {
      // An engine without RGBA copies draws the frame as it is.
      if (rgbaCopy === true) throw error;
      rgbaCopy = false;
      return { canvas: null, ...shown };
    }
    context2d(this.staging!).putImageData(this.pixels, 0, 0);
    return { canvas: this.staging, ...shown };
  }

  dispose(): void {
    this.pixels = null;
    this.staging = null;
  }
}

/** A new canvas of `width`×`height` holding the sample, fitted as asked (for stills). */
export async function sampleToNewCanvas(copier: FrameCopier, sample: Mediabunny.VideoSample, width: number, height: number, fit: FrameFit): Promise<Surface> {
  const canvas = createSurface(width, height);
  await copier.draw(sample, context2d(canvas), width, height, fit);
  return canvas;
}
