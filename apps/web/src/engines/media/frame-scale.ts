/**
 * A decoded frame made drawable at a fraction of its size, for a picture shown much smaller than it
 * was decoded (an inset): from the frame's planes (copied out as they are, which costs little in
 * either engine), each output pixel's luma is the mean of a k × k block and its chroma the sample at
 * the block's centre, converted to RGBA at that size only; the canvas scales the rest of the way
 * (by between a half and one). Converting a 1080p frame whole and letting the canvas scale it
 * pays for the full-size conversion, its upload and the high-quality filter over every source
 * pixel: in the shell, two insets' pictures took about half the time this way. Each scaler keeps
 * its planes buffer, pixels and canvas; the sizes come from whole factors, so a clip whose scale
 * is animated makes new ones only when the factor changes.
 */
import { memoryCanvas } from '@/engines/graphics/surface';
import { getLoadedYuvKernel, loadYuvKernel, yuvTerms, YUV_ONE } from './yuv-kernel';

/** The factor k a source of `width` × `height` drawn at `drawnWidth` × `drawnHeight` is reduced by (at least 2), or null where it is drawn at more than half its size. */
export function scaleFactor(width: number, height: number, drawnWidth: number, drawnHeight: number): number | null {
  const share = Math.max(drawnWidth / width, drawnHeight / height);
  if (!(share > 0)) return null;
  const k = Math.floor(1 / share + 1e-6);
  return k >= 2 ? Math.min(k, 16) : null;
}

/** The size of a source of `width` × `height` reduced by k. */
export const reducedSize = (width: number, height: number, k: number) => ({ width: Math.max(1, Math.floor(width / k)), height: Math.max(1, Math.floor(height / k)) });

/**
 * 8-bit 4:2:0 planes (I420 or NV12, laid out as `layout`) of a `srcWidth` × `srcHeight` picture
 * reduced by the whole factor k and converted to RGBA into `out` (of the reduced size): by the
 * WebAssembly kernel once it has loaded, else by the script, which gives the same bytes.
 */
export function reducePlanesToRgba(
  src: Uint8Array,
  layout: readonly PlaneLayout[],
  format: 'I420' | 'NV12',
  colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>,
  srcWidth: number,
  srcHeight: number,
  k: number,
  out: Uint8ClampedArray,
): void {
  const kernel = getLoadedYuvKernel();
  if (kernel) kernel.reduce(src, layout, format, colorSpace, srcWidth, srcHeight, k, out);
  else reducePlanesToRgbaScript(src, layout, format, colorSpace, srcWidth, srcHeight, k, out);
}

/** The script reduction: the reference of the kernel's (`vx_reduce_to_rgba` in src/wasm/yuv). */
export function reducePlanesToRgbaScript(
  src: Uint8Array,
  layout: readonly PlaneLayout[],
  format: 'I420' | 'NV12',
  colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>,
  srcWidth: number,
  srcHeight: number,
  k: number,
  out: Uint8ClampedArray,
): void {
  const { width, height } = reducedSize(srcWidth, srcHeight, k);
  const { yo, ys, rv, bu, gu, gv } = yuvTerms(colorSpace);
  const [yl, ul, vl] = layout as PlaneLayout[];
  const nv12 = format === 'NV12';
  const uStep = nv12 ? 2 : 1;
  const uBase = ul!.offset;
  const vBase = nv12 ? ul!.offset + 1 : vl!.offset;
  const cStride = ul!.stride;
  const vStride = nv12 ? cStride : vl!.stride;
  const yStride = yl!.stride;
  const area = k * k;
  const half = YUV_ONE / 2;
  const centre = k >> 1;
  let o = 0;
  for (let row = 0; row < height; row++) {
    const top = yl!.offset + row * k * yStride;
    const cRow = (row * k + centre) >> 1;
    const uRow = uBase + cRow * cStride;
    const vRow = vBase + cRow * vStride;
    for (let x = 0; x < width; x++, o += 4) {
      let sum = 0;
      const left = top + x * k;
      for (let j = 0; j < k; j++) {
        const at = left + j * yStride;
        for (let i = 0; i < k; i++) sum += src[at + i]!;
      }
      const c = ((x * k + centre) >> 1) * uStep;
      // The mean of the k × k luma samples in the conversion's fixed point, the half that rounds
      // added, rounded down: exact in doubles, as an integer division is in the kernel.
      const y = Math.floor(((sum - yo * area) * ys + area * half) / area);
      const u = src[uRow + c]! - 128;
      const v = src[vRow + c]! - 128;
      // The clamped array clamps each level (rounded half up: the half is in luma).
      out[o] = (y + rv * v) >> 16;
      out[o + 1] = (y - gu * u - gv * v) >> 16;
      out[o + 2] = (y + bu * u) >> 16;
      out[o + 3] = 255;
    }
  }
}

interface Geometry {
  srcWidth: number;
  srcHeight: number;
  k: number;
  /** The script's pixels, until the kernel has loaded. */
  pixels: ImageData | null;
  canvas: OffscreenCanvas;
}


/** Formats the scaler reads: opaque 8-bit 4:2:0. */
export const scalesFormat = (format: string | null): format is 'I420' | 'NV12' => format === 'I420' || format === 'NV12';

export class FrameScaler {
  private planes: Uint8Array | null = null;
  private geometry: Geometry | null = null;

  /**
   * The frame's visible picture reduced by k on the scaler's canvas (valid until its next call);
   * null where the frame's format is not one it reads or its pixels are not square. `colorSpace`
   * overrides the frame's (an untagged SD stream converted as BT.601). `touch` may change the
   * reduced pixels in place before they are put on the canvas.
   */
  async draw(
    frame: VideoFrame,
    k: number,
    colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'> = frame.colorSpace,
    touch?: (pixels: ImageData) => void,
  ): Promise<OffscreenCanvas | null> {
    const format = frame.format;
    if (!scalesFormat(format)) return null;
    const srcWidth = frame.visibleRect?.width ?? frame.codedWidth;
    const srcHeight = frame.visibleRect?.height ?? frame.codedHeight;
    if (frame.displayWidth !== srcWidth || frame.displayHeight !== srcHeight) return null;
    const size = frame.allocationSize();
    if (!this.planes || this.planes.length !== size) this.planes = new Uint8Array(size);
    const planes = this.planes;
    const layout = await frame.copyTo(planes);
    const g = this.geometryFor(srcWidth, srcHeight, k);
    const ctx = g.canvas.getContext('2d');
    if (!ctx) return null;
    // Converted and put with no wait between: the kernel's picture lies in its memory, where its
    // next conversion (another clip's) goes.
    const kernel = getLoadedYuvKernel();
    let pixels: ImageData;
    if (kernel) pixels = kernel.reduceToImage(planes, layout, format, colorSpace, srcWidth, srcHeight, k);
    else {
      void loadYuvKernel();
      const { width, height } = reducedSize(srcWidth, srcHeight, k);
      pixels = g.pixels ??= new ImageData(width, height);
      reducePlanesToRgbaScript(planes, layout, format, colorSpace, srcWidth, srcHeight, k, pixels.data);
    }
    touch?.(pixels);
    ctx.putImageData(pixels, 0, 0);
    return g.canvas;
  }

  private geometryFor(srcWidth: number, srcHeight: number, k: number): Geometry {
    const g = this.geometry;
    if (g && g.srcWidth === srcWidth && g.srcHeight === srcHeight && g.k === k) return g;
    const { width, height } = reducedSize(srcWidth, srcHeight, k);
    // The canvas pictures are put into and drawn from is kept in memory rather than on the GPU. In
    // the shell, whose canvases are otherwise on a software GPU, putting a picture into a canvas that
    // the last frame drew from waited for the GPU to finish that frame: 4 to 12 ms a frame for two
    // insets and the picture under them, where the memory canvas takes well under 1 ms each.
    const made: Geometry = { srcWidth, srcHeight, k, pixels: null, canvas: g?.canvas ?? memoryCanvas(width, height) };
    made.canvas.width = width;
    made.canvas.height = height;
    this.geometry = made;
    return made;
  }

  dispose(): void {
    this.planes = null;
    this.geometry = null;
  }
}
