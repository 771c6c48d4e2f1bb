/**
 * The WebAssembly conversion of decoded video planes to RGBA (src/wasm/yuv), whole or reduced by a
 * whole factor, loaded once for the page; `yuvToRgba` in frame-copy.ts and `reducePlanesToRgbaScript`
 * in frame-scale.ts stand in until it has loaded, or where it cannot load, and give the same bytes.
 */
import { PageModule, supportsWasmSimd } from '@/engines/page-module';

/**
 * The terms of a frame's Y′CbCr → RGB conversion, from its matrix (BT.709, otherwise BT.601) and
 * range, in fixed point (units of 1/65536) as both conversions use them: with luma less `yo` and
 * chroma less 128, R = Y·ys + V·rv, G = Y·ys − U·gu − V·gv, B = Y·ys + U·bu.
 */
export interface YuvTerms {
  yo: number;
  ys: number;
  rv: number;
  bu: number;
  gu: number;
  gv: number;
}

export const YUV_ONE = 65536;

export function yuvTerms(colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>): YuvTerms {
  const bt709 = colorSpace.matrix === 'bt709';
  const kr = bt709 ? 0.2126 : 0.299;
  const kb = bt709 ? 0.0722 : 0.114;
  const kg = 1 - kr - kb;
  const full = colorSpace.fullRange === true;
  const cs = full ? 1 : 255 / 224;
  const fixed = (v: number) => Math.round(v * YUV_ONE);
  return {
    yo: full ? 0 : 16,
    ys: fixed(full ? 1 : 255 / 219),
    rv: fixed(2 * (1 - kr) * cs),
    bu: fixed(2 * (1 - kb) * cs),
    gu: fixed(((2 * kb * (1 - kb)) / kg) * cs),
    gv: fixed(((2 * kr * (1 - kr)) / kg) * cs),
  };
}

export type YuvFormat = 'I420' | 'I420A' | 'NV12';

interface YuvExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  vx_yuv_to_rgba(src: number, yOffset: number, yStride: number, uOffset: number, uStride: number, vOffset: number, vStride: number, aOffset: number, aStride: number, nv12: number, width: number, height: number, out: number, yo: number, ys: number, rv: number, bu: number, gu: number, gv: number): void;
  vx_reduce_to_rgba(src: number, yOffset: number, yStride: number, uOffset: number, uStride: number, vOffset: number, vStride: number, nv12: number, srcWidth: number, srcHeight: number, k: number, out: number, yo: number, ys: number, rv: number, bu: number, gu: number, gv: number): void;
  vx_rgba_to_i420(src: number, stride: number, bgra: number, width: number, height: number, y: number, yStride: number, u: number, uStride: number, v: number, vStride: number): void;
}

const PAGE = 65536;
/** Images over the module's memory kept for reuse: enough for every picture of a few clips. */
const KEPT_IMAGES = 8;

/**
 * The instantiated module: the planes copied into its memory and converted there. The picture is
 * either copied out (`convert`, `reduce`) or left where it is, in an `ImageData` over the module's
 * memory (`convertToImage`, `reduceToImage`), to be put onto a canvas before the next conversion:
 * for a 1080p frame that spares a copy of 8 MB. The memory grows only for a frame larger than any
 * so far, and the image of each size is made again only then.
 */
export class YuvKernel {
  private readonly base: number;
  private images: ImageData[] = [];

  constructor(private readonly exports: YuvExports) {
    this.base = ((exports.__heap_base.value as number) + 15) & ~15;
  }

  /** Where the output of a conversion of `src` lies, the memory grown to hold `bytes` there and the planes copied in. */
  private stage(src: Uint8Array, bytes: number): number {
    const outAt = (this.base + src.length + 15) & ~15;
    const need = outAt + bytes;
    const have = this.exports.memory.buffer.byteLength;
    if (need > have) this.exports.memory.grow(Math.ceil((need - have) / PAGE));
    new Uint8Array(this.exports.memory.buffer, this.base, src.length).set(src);
    return outAt;
  }

  /**
   * The image of `width` × `height` over the module's memory at `at`: one kept from before where it
   * is the same (each caller's picture size and place stay the same from frame to frame), else a new
   * one, kept in place of the oldest beyond a few and of any over the memory before it grew.
   */
  private imageAt(at: number, width: number, height: number): ImageData {
    const buffer = this.exports.memory.buffer;
    for (const i of this.images) if (i.data.buffer === buffer && i.data.byteOffset === at && i.width === width && i.height === height) return i;
    const image = new ImageData(new Uint8ClampedArray(buffer, at, width * height * 4), width, height);
    this.images = this.images.filter((i) => i.data.buffer === buffer).slice(-(KEPT_IMAGES - 1));
    this.images.push(image);
    return image;
  }

  private run(src: Uint8Array, layout: readonly PlaneLayout[], format: YuvFormat, colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, width: number, height: number): number {
    const [y, u, v, a] = layout;
    const nv12 = format === 'NV12';
    const alpha = format === 'I420A' && a ? a : null;
    const outAt = this.stage(src, width * height * 4);
    const m = yuvTerms(colorSpace);
    this.exports.vx_yuv_to_rgba(
      this.base,
      y!.offset,
      y!.stride,
      u!.offset,
      u!.stride,
      nv12 ? 0 : v!.offset,
      nv12 ? 0 : v!.stride,
      alpha ? alpha.offset : -1,
      alpha ? alpha.stride : 0,
      nv12 ? 1 : 0,
      width,
      height,
      outAt,
      m.yo,
      m.ys,
      m.rv,
      m.bu,
      m.gu,
      m.gv,
    );
    return outAt;
  }

  private runReduced(src: Uint8Array, layout: readonly PlaneLayout[], format: 'I420' | 'NV12', colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, srcWidth: number, srcHeight: number, k: number): number {
    const [y, u, v] = layout;
    const nv12 = format === 'NV12';
    const outAt = this.stage(src, Math.floor(srcWidth / k) * Math.floor(srcHeight / k) * 4);
    const m = yuvTerms(colorSpace);
    this.exports.vx_reduce_to_rgba(this.base, y!.offset, y!.stride, u!.offset, u!.stride, nv12 ? 0 : v!.offset, nv12 ? 0 : v!.stride, nv12 ? 1 : 0, srcWidth, srcHeight, k, outAt, m.yo, m.ys, m.rv, m.bu, m.gu, m.gv);
    return outAt;
  }

  /** The planes converted to RGBA into `out` (width × height × 4 bytes). */
  convert(src: Uint8Array, layout: readonly PlaneLayout[], format: YuvFormat, colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, width: number, height: number, out: Uint8ClampedArray): void {
    const at = this.run(src, layout, format, colorSpace, width, height);
    out.set(new Uint8Array(this.exports.memory.buffer, at, width * height * 4));
  }

  /** The planes converted to RGBA in the module's memory: valid until the kernel's next call. */
  convertToImage(src: Uint8Array, layout: readonly PlaneLayout[], format: YuvFormat, colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, width: number, height: number): ImageData {
    return this.imageAt(this.run(src, layout, format, colorSpace, width, height), width, height);
  }

  /** The planes of a `srcWidth` × `srcHeight` picture reduced by the whole factor k (2–16) into `out`, as `reducePlanesToRgbaScript` gives them. */
  reduce(src: Uint8Array, layout: readonly PlaneLayout[], format: 'I420' | 'NV12', colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, srcWidth: number, srcHeight: number, k: number, out: Uint8ClampedArray): void {
    const at = this.runReduced(src, layout, format, colorSpace, srcWidth, srcHeight, k);
    out.set(new Uint8Array(this.exports.memory.buffer, at, out.length));
  }

  /** The reduced picture in the module's memory: valid until the kernel's next call. */
  reduceToImage(src: Uint8Array, layout: readonly PlaneLayout[], format: 'I420' | 'NV12', colorSpace: Pick<VideoColorSpaceInit, 'matrix' | 'fullRange'>, srcWidth: number, srcHeight: number, k: number): ImageData {
    const at = this.runReduced(src, layout, format, colorSpace, srcWidth, srcHeight, k);
    return this.imageAt(at, Math.floor(srcWidth / k), Math.floor(srcHeight / k));
  }
}

/** The bytes of an I420 frame: width × height of luma, then two chroma planes of half the size, rounded up. */
export function i420Bytes(width: number, height: number): number {
  return width * height + 2 * Math.ceil(width / 2) * Math.ceil(height / 2);
}

/** Where a frame's RGBA bytes and its I420 planes lie in an {@link I420Kernel}'s memory, valid until the next `reserve`. */
export interface I420Buffers {
  readonly width: number;
  readonly height: number;
  /** width × height × 4 bytes, red or blue first. */
  readonly rgba: Uint8Array;
  /** The planes back to back, rows unpadded. */
  readonly i420: Uint8Array;
}

/**
 * RGBA (or BGRA) to I420 in a module instance of its own, whose memory holds one frame's bytes and
 * planes at a time: a picture's bytes are copied straight into `rgba` and its planes are read
 * straight out of `i420`, with no copy on either side. BT.709 at limited range (the terms are the
 * module's own; `rgbaToI420` in export/rgba-to-i420.ts gives the same bytes).
 */
export class I420Kernel {
  private readonly base: number;
  private buffers: I420Buffers | null = null;

  constructor(private readonly exports: YuvExports) {
    this.base = ((exports.__heap_base.value as number) + 15) & ~15;
  }

  /** The buffers of a frame of the size: the same as before for the same size, the memory grown only when the frame is larger than any so far. */
  reserve(width: number, height: number): I420Buffers {
    if (this.buffers && this.buffers.width === width && this.buffers.height === height) return this.buffers;
    const rgbaBytes = width * height * 4;
    const planesAt = (this.base + rgbaBytes + 15) & ~15;
    const need = planesAt + i420Bytes(width, height);
    const have = this.exports.memory.buffer.byteLength;
    if (need > have) this.exports.memory.grow(Math.ceil((need - have) / PAGE));
    const memory = this.exports.memory.buffer;
    this.buffers = { width, height, rgba: new Uint8Array(memory, this.base, rgbaBytes), i420: new Uint8Array(memory, planesAt, i420Bytes(width, height)) };
    return this.buffers;
  }

  /** Converts the reserved frame's bytes into its planes. */
  convert(blueFirst: boolean): void {
    const b = this.buffers;
    if (!b) throw new Error('No frame reserved');
    const { width, height } = b;
    const y = b.i420.byteOffset;
    const u = y + width * height;
    const cw = Math.ceil(width / 2);
    const v = u + cw * Math.ceil(height / 2);
    this.exports.vx_rgba_to_i420(b.rgba.byteOffset, width * 4, blueFirst ? 1 : 0, width, height, y, width, u, cw, v, cw);
  }
}

/** An instance of the module's build in `bytes`, wrapped as `Kernel`. */
async function instantiate<K>(bytes: BufferSource, Kernel: new (exports: YuvExports) => K): Promise<K> {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return new Kernel(instance.exports as unknown as YuvExports);
}

export const instantiateYuvKernel = (bytes: BufferSource): Promise<YuvKernel> => instantiate(bytes, YuvKernel);

const yuvModule = new PageModule(() => (supportsWasmSimd() ? 'yuv-simd.wasm' : 'yuv.wasm'), instantiateYuvKernel);

/** Loads the module once for the page (its SIMD build where the platform runs it); null where it cannot (the script conversion then runs). */
export function loadYuvKernel(): Promise<YuvKernel | null> {
  return yuvModule.load();
}

export function getLoadedYuvKernel(): YuvKernel | null {
  return yuvModule.loaded();
}

export const instantiateI420Kernel = (bytes: BufferSource): Promise<I420Kernel> => instantiate(bytes, I420Kernel);

const i420Module = new PageModule(() => (supportsWasmSimd() ? 'yuv-simd.wasm' : 'yuv.wasm'), instantiateI420Kernel);

/**
 * The RGBA → I420 conversion, loaded once for the page in an instance of its own (decoding converts
 * frames in the other one meanwhile, in memory of its own); null where it cannot load.
 */
export function loadI420Kernel(): Promise<I420Kernel | null> {
  return i420Module.load();
}
