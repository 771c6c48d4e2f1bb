/**
 * Decoded video frames onto canvases through their pixels. WebKitGTK's decoder hands out frames that
 * a canvas sometimes draws as black (the GPU copy is not there yet), depending on how busy the
 * machine is; the frame's own pixels, read with `copyTo` in RGBA, are always there. Where `copyTo`
 * hands out the planes instead, the WebAssembly kernel converts them in its own memory, and the
 * picture is put onto the canvas from there. Each copier keeps its buffers and staging canvas, so a
 * run of frames of one size allocates nothing new.
 */
import type * as Mediabunny from 'mediabunny';
import type { SdRetagger } from './frame-colour';
import { releaseSurface } from '@/engines/graphics/surface';
import { getLoadedYuvKernel, loadYuvKernel, yuvTerms, YUV_ONE, type YuvFormat } from './yuv-kernel';

type Surface = HTMLCanvasElement | OffscreenCanvas;
type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export type FrameFit = 'contain' | 'cover' | 'fill';

export function createSurface(width: number, height: number): Surface {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function context2d(surface: Surface): Context2D {
  const ctx = surface.getContext('2d') as Context2D | null;
  if (!ctx) throw new Error('Canvas2D context not available');
  return ctx;
}

/**
 * Whether this engine converts frames to RGBA in `copyTo`; learnt from the first copy. WebKitGTK
 * 2.50 accepts the option and copies the frame's own planes instead: the layout it returns tells.
 */
let rgbaCopy: boolean | null = null;

/**
 * Whether a decoded frame may be drawn onto a canvas as it is: only where this engine's `copyTo`
 * converts to RGBA (false until a first copy has told). The engine whose `copyTo` hands out its
 * own planes instead, WebKitGTK, is the one whose canvas sometimes draws a decoded frame as black.
 */
export function framesDrawDirectly(): boolean {
  return rgbaCopy === true;
}

/** A level of the fixed-point conversion: the value rounded half up (the half is added to luma), clamped. */
const level = (v: number) => {
  const l = v >> 16;
  return l < 0 ? 0 : l > 255 ? 255 : l;
};

/**
 * Converts 8-bit Y′CbCr planes (4:2:0, chroma planar or interleaved) to RGBA, with the frame's
 * matrix and range. The reference of the WebAssembly kernel (`yuv-kernel.ts`), which gives the same bytes.
 */
export function yuvToRgba(
  src: Uint8Array,
  layout: readonly PlaneLayout[],
  format: YuvFormat,
  colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>,
  width: number,
  height: number,
  out: Uint8ClampedArray,
): void {
  const { yo, ys, rv, bu, gu, gv } = yuvTerms(colorSpace);
  const half = YUV_ONE / 2;
  const [yPlane, uPlane, vPlane, aPlane] = layout as PlaneLayout[];
  const nv12 = format === 'NV12';
  for (let row = 0; row < height; row++) {
    const yRow = yPlane!.offset + row * yPlane!.stride;
    const cRow = row >> 1;
    const uRow = uPlane!.offset + cRow * uPlane!.stride;
    const vRow = nv12 ? uRow + 1 : vPlane!.offset + cRow * vPlane!.stride;
    const aRow = format === 'I420A' && aPlane ? aPlane.offset + row * aPlane.stride : -1;
    let o = row * width * 4;
    for (let x = 0; x < width; x++, o += 4) {
      const c = nv12 ? (x >> 1) * 2 : x >> 1;
      const y = (src[yRow + x]! - yo) * ys + half;
      const u = src[uRow + c]! - 128;
      const v = src[vRow + c]! - 128;
      out[o] = level(y + rv * v);
      out[o + 1] = level(y - gu * u - gv * v);
      out[o + 2] = level(y + bu * u);
      out[o + 3] = aRow >= 0 ? src[aRow + x]! : 255;
    }
  }
}

/** Whether the context draws at its canvas's own pixels, as `putImageData` writes (no transform, fully opaque). */
function untransformed(ctx: Context2D): boolean {
  const m = ctx.getTransform();
  return m.a === 1 && m.b === 0 && m.c === 0 && m.d === 1 && m.e === 0 && m.f === 0 && ctx.globalAlpha === 1;
}

export class FrameCopier {
  /** The frame's pixels where `copyTo` converts them, or where the script converts the planes. */
  private pixels: ImageData | null = null;
  private staging: Surface | null = null;
  private planes: Uint8Array | null = null;

  /**
   * Draws the sample upright (its rotation applied) into the `width`×`height` area at the context's
   * origin, fitted as asked; the area is cleared first, so what `contain` leaves free is transparent.
   * The retagger, where the stream needs one, has the frame converted as BT.601.
   */
  async draw(sample: Pick<Mediabunny.VideoSample, 'toVideoFrame' | 'rotation'>, ctx: Context2D, width: number, height: number, fit: FrameFit = 'fill', retagger: SdRetagger | null = null): Promise<void> {
    const frame = sample.toVideoFrame();
    let tagged: VideoFrame | null = null;
    try {
      tagged = retagger ? await retagger.retag(frame).catch(() => frame) : frame;
      await this.drawFrame(tagged, sample.rotation, ctx, width, height, fit);
    } finally {
      if (tagged && tagged !== frame) tagged.close();
      frame.close();
    }
  }

  private async drawFrame(frame: VideoFrame, rotation: number, ctx: Context2D, width: number, height: number, fit: FrameFit): Promise<void> {
    const copy = await this.copy(frame);
    // From here on nothing waits until the pixels are on a canvas: the kernel's picture lies in its
    // memory, where its next conversion (another clip's) goes.
    const pixels = copy && this.converted(frame, copy);
    // A frame whose display size differs from its coded size (non-square pixels) is stretched to it.
    const source = { width: frame.displayWidth || (frame.visibleRect?.width ?? frame.codedWidth), height: frame.displayHeight || (frame.visibleRect?.height ?? frame.codedHeight) };
    // Upright, at its own size and filling the area: the pixels go in as they are. Drawn through the
    // staging canvas they cost a second full copy, with WebKit's high-quality filter the dearest
    // part of the frame (about 60 ms at 1080p) although nothing is resampled.
    if (pixels && rotation % 360 === 0 && source.width === width && source.height === height && pixels.width === width && pixels.height === height && untransformed(ctx)) {
      ctx.putImageData(pixels, 0, 0);
      return;
    }
    // Otherwise the pixels are drawn from the staging canvas, filled only now.
    if (pixels) {
      if (!this.staging || this.staging.width !== pixels.width || this.staging.height !== pixels.height) {
        releaseSurface(this.staging);
        this.staging = createSurface(pixels.width, pixels.height);
      }
      context2d(this.staging).putImageData(pixels, 0, 0);
    }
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
      ctx.drawImage(pixels ? this.staging! : frame, -dw / 2, -dh / 2, dw, dh);
    } finally {
      ctx.restore();
    }
  }

  /** The pixel buffer, made anew only for a frame of another size. */
  private pixelsOf(width: number, height: number): ImageData {
    if (!this.pixels || this.pixels.width !== width || this.pixels.height !== height) this.pixels = new ImageData(width, height);
    return this.pixels;
  }

  /**
   * The frame's visible pixels copied out at their coded orientation: converted to RGBA by `copyTo`
   * into the pixel buffer (`layout` null), or its planes into the planes buffer as `layout` lays
   * them; null where they are neither (draw the frame itself).
   */
  private async copy(frame: VideoFrame): Promise<{ width: number; height: number; layout: PlaneLayout[] | null } | null> {
    const width = frame.visibleRect?.width ?? frame.codedWidth;
    const height = frame.visibleRect?.height ?? frame.codedHeight;
    if (rgbaCopy !== false) {
      try {
        const layout = await frame.copyTo(this.pixelsOf(width, height).data, { format: 'RGBA', colorSpace: 'srgb' } as VideoFrameCopyToOptions);
        rgbaCopy = layout.length === 1 && layout[0]!.stride >= width * 4;
      } catch {
        rgbaCopy = false;
      }
      // The buffer served its turn in the engine that hands out planes instead: the kernel's memory holds its pictures.
      if (!rgbaCopy && getLoadedYuvKernel()) this.pixels = null;
    }
    if (rgbaCopy) return { width, height, layout: null };
    const format = frame.format;
    if (format !== 'I420' && format !== 'I420A' && format !== 'NV12') return null;
    const size = frame.allocationSize();
    if (!this.planes || this.planes.length !== size) this.planes = new Uint8Array(size);
    return { width, height, layout: await frame.copyTo(this.planes) };
  }

  /** The copied frame's RGBA pixels: in the WebAssembly kernel's memory (until its next conversion) once it has loaded, else in the pixel buffer. */
  private converted(frame: VideoFrame, copy: { width: number; height: number; layout: PlaneLayout[] | null }): ImageData {
    const { width, height, layout } = copy;
    if (!layout) return this.pixels!;
    const format = frame.format as YuvFormat;
    const kernel = getLoadedYuvKernel();
    if (kernel) return kernel.convertToImage(this.planes!, layout, format, frame.colorSpace, width, height);
    void loadYuvKernel();
    const pixels = this.pixelsOf(width, height);
    yuvToRgba(this.planes!, layout, format, frame.colorSpace, width, height, pixels.data);
    return pixels;
  }

  dispose(): void {
    releaseSurface(this.staging);
    this.pixels = null;
    this.staging = null;
    this.planes = null;
  }
}

/** A new canvas of `width`×`height` holding the sample, fitted as asked (for stills). */
export async function sampleToNewCanvas(copier: FrameCopier, sample: Mediabunny.VideoSample, width: number, height: number, fit: FrameFit): Promise<Surface> {
  const canvas = createSurface(width, height);
  await copier.draw(sample, context2d(canvas), width, height, fit);
  return canvas;
}
