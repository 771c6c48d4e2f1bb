/**
 * Block motion between two frames and the warp that blends them along it. The WebAssembly kernel
 * (src/wasm/flow) does the work in the interpolation worker; `OpticalFlowCPU` here is the script
 * version of the same steps (grey values and costs as exact whole numbers, warps in the same double
 * arithmetic), kept as the reference the kernel's tests compare against. `FlowFieldCache` keeps the last fields of the interpolation engine.
 */
import type { InterpolationQuality } from '@/project/types';

export interface InterpolationQualityPreset {
  quality: InterpolationQuality;
  blockSize: number;
  searchRadius: number;
  pyramidLevels: number;
}

export const INTERPOLATION_QUALITY_PRESETS: Readonly<Record<InterpolationQuality, InterpolationQualityPreset>> = Object.freeze({
  low: { quality: 'low', blockSize: 16, searchRadius: 16, pyramidLevels: 2 },
  medium: { quality: 'medium', blockSize: 8, searchRadius: 24, pyramidLevels: 3 },
  high: { quality: 'high', blockSize: 8, searchRadius: 32, pyramidLevels: 4 },
});

/** Blocks across and down, and two floats per block (dx, dy: where the block of frame 1 lies in frame 2). */
export interface FlowField {
  width: number;
  height: number;
  vectors: Float32Array;
}

/** 8-bit RGBA pixels, rows top to bottom. */
export interface RgbaImage {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

interface Level {
  w: number;
  h: number;
  rgbaA: RgbaImage['data'];
  rgbaB: RgbaImage['data'];
  greyA: Int32Array;
  greyB: Int32Array;
}

const levelSize = (size: number, k: number) => {
  for (let i = 0; i < k; i++) size = Math.max(1, Math.floor(size / 2));
  return size;
};

/** 1000 × (0.299 R + 0.587 G + 0.114 B): the grey value exactly, as a whole number. */
function grey(rgba: RgbaImage['data'], count: number): Int32Array {
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) out[i] = 299 * rgba[i * 4]! + 587 * rgba[i * 4 + 1]! + 114 * rgba[i * 4 + 2]!;
  return out;
}

/** The cost of a pixel outside either frame, on the same scale. */
const OUTSIDE = 128 * 1000;

function half(src: RgbaImage['data'], w: number, h: number, dw: number, dh: number): Uint8Array {
  const dst = new Uint8Array(dw * dh * 4);
  for (let y = 0; y < dh; y++) {
    const y0 = Math.min(2 * y, h - 1);
    const y1 = Math.min(2 * y + 1, h - 1);
    for (let x = 0; x < dw; x++) {
      const x0 = Math.min(2 * x, w - 1);
      const x1 = Math.min(2 * x + 1, w - 1);
      const o = (y * dw + x) * 4;
      for (let c = 0; c < 3; c++) {
        dst[o + c] = (src[(y0 * w + x0) * 4 + c]! + src[(y0 * w + x1) * 4 + c]! + src[(y1 * w + x0) * 4 + c]! + src[(y1 * w + x1) * 4 + c]!) >> 2;
      }
      dst[o + 3] = 255;
    }
  }
  return dst;
}

/** Sum of absolute grey differences of the block at (x, y) displaced by (dx, dy); stops once it reaches `cap`. */
function blockCost(l: Level, block: number, x: number, y: number, dx: number, dy: number, cap: number): number {
  let sum = 0;
  for (let row = 0; row < block; row++) {
    const ay = y + row;
    const by = ay + dy;
    for (let col = 0; col < block; col++) {
      const ax = x + col;
      const bx = ax + dx;
      if (ax < 0 || ax >= l.w || ay < 0 || ay >= l.h || bx < 0 || bx >= l.w || by < 0 || by >= l.h) sum += OUTSIDE;
      else sum += Math.abs(l.greyA[ay * l.w + ax]! - l.greyB[by * l.w + bx]!);
    }
    if (sum >= cap) return sum;
  }
  return sum;
}

/** Even offsets around the guess, then one walk over the best one's eight neighbours; only a strictly lower cost wins. */
function search(l: Level, block: number, x: number, y: number, gx: number, gy: number, r: number): [number, number] {
  let best = Infinity;
  let bdx = 0;
  let bdy = 0;
  for (let dy = -r; dy <= r; dy += 2) {
    for (let dx = -r; dx <= r; dx += 2) {
      const cost = blockCost(l, block, x, y, gx + dx, gy + dy, best);
      if (cost < best) [best, bdx, bdy] = [cost, gx + dx, gy + dy];
    }
  }
  for (let ny = -1; ny <= 1; ny++) {
    for (let nx = -1; nx <= 1; nx++) {
      if (nx === 0 && ny === 0) continue;
      const cost = blockCost(l, block, x, y, bdx + nx, bdy + ny, best);
      if (cost < best) [best, bdx, bdy] = [cost, bdx + nx, bdy + ny];
    }
  }
  return [bdx, bdy];
}

/** The script estimator: pyramidal block matching on the main thread's copy of the pixels. */
export function computeFlowFieldScript(a: RgbaImage, b: RgbaImage, preset: InterpolationQualityPreset): FlowField {
  const { blockSize: block, searchRadius, pyramidLevels } = preset;
  const levels: Level[] = [];
  for (let k = 0; k < pyramidLevels; k++) {
    const w = levelSize(a.width, k);
    const h = levelSize(a.height, k);
    const prev = levels[k - 1];
    const rgbaA = prev ? half(prev.rgbaA, prev.w, prev.h, w, h) : a.data;
    const rgbaB = prev ? half(prev.rgbaB, prev.w, prev.h, w, h) : b.data;
    levels.push({ w, h, rgbaA, rgbaB, greyA: grey(rgbaA, w * h), greyB: grey(rgbaB, w * h) });
  }
  let above: FlowField | null = null;
  for (let k = pyramidLevels - 1; k >= 0; k--) {
    const l = levels[k]!;
    const field: FlowField = { width: Math.ceil(l.w / block), height: Math.ceil(l.h / block), vectors: new Float32Array(0) };
    field.vectors = new Float32Array(field.width * field.height * 2);
    const r = Math.ceil(searchRadius / (k + 1));
    for (let by = 0; by < field.height; by++) {
      for (let bx = 0; bx < field.width; bx++) {
        let gx = 0;
        let gy = 0;
        if (above) {
          const i = (Math.min(by >> 1, above.height - 1) * above.width + Math.min(bx >> 1, above.width - 1)) * 2;
          gx = Math.round(2 * above.vectors[i]!);
          gy = Math.round(2 * above.vectors[i + 1]!);
        }
        const [dx, dy] = search(l, block, bx * block, by * block, gx, gy, r);
        field.vectors[(by * field.width + bx) * 2] = dx;
        field.vectors[(by * field.width + bx) * 2 + 1] = dy;
      }
    }
    above = field;
  }
  return above!;
}

function sample(img: RgbaImage['data'], w: number, h: number, fx: number, fy: number, c: number): number {
  const flx = Math.floor(fx);
  const fly = Math.floor(fy);
  const x0 = Math.min(w - 1, Math.max(0, flx));
  const y0 = Math.min(h - 1, Math.max(0, fly));
  const x1 = Math.min(x0 + 1, w - 1);
  const y1 = Math.min(y0 + 1, h - 1);
  const wx = fx - flx;
  const wy = fy - fly;
  const top = img[(y0 * w + x0) * 4 + c]! * (1 - wx) + img[(y0 * w + x1) * 4 + c]! * wx;
  const bottom = img[(y1 * w + x0) * 4 + c]! * (1 - wx) + img[(y1 * w + x1) * 4 + c]! * wx;
  return top * (1 - wy) + bottom * wy;
}

/** The frame at fraction t (0 = a, 1 = b) into `out` (a's size): both frames moved along the field towards t and blended. */
export function warpAndBlendScript(a: RgbaImage, b: RgbaImage, field: FlowField, blockSize: number, t: number, out: Uint8ClampedArray): Uint8ClampedArray {
  const { width: w, height: h } = a;
  for (let y = 0; y < h; y++) {
    const by = Math.min(Math.floor(y / blockSize), field.height - 1);
    for (let x = 0; x < w; x++) {
      const bx = Math.min(Math.floor(x / blockSize), field.width - 1);
      const dx = field.vectors[(by * field.width + bx) * 2]!;
      const dy = field.vectors[(by * field.width + bx) * 2 + 1]!;
      const o = (y * w + x) * 4;
      for (let c = 0; c < 3; c++) out[o + c] = sample(a.data, w, h, x - dx * t, y - dy * t, c) * (1 - t) + sample(b.data, w, h, x + dx * (1 - t), y + dy * (1 - t), c) * t;
      out[o + 3] = 255;
    }
  }
  return out;
}

/** The script estimator behind the interface the engine uses. */
export class OpticalFlowCPU {
  constructor(readonly preset: InterpolationQualityPreset) {}

  async computeFlowField(image1: RgbaImage, image2: RgbaImage): Promise<FlowField> {
    return computeFlowFieldScript(image1, image2, this.preset);
  }

  /** The warp into `out` where given (of the frames' size), else into a buffer of its own. */
  warpAndBlend(image1: RgbaImage, image2: RgbaImage, field: FlowField, t: number, out = new Uint8ClampedArray(image1.width * image1.height * 4)): RgbaImage {
    return { data: warpAndBlendScript(image1, image2, field, this.preset.blockSize, t, out), width: image1.width, height: image1.height };
  }
}

/** The last flow fields, by media and the two frames' times; the least recently used goes first. */
export class FlowFieldCache {
  private entries = new Map<string, { field: FlowField; lastAccess: number }>();
  private clock = 0;

  constructor(private readonly capacity = 10) {}

  static makeKey(mediaId: string, timeA: number, timeB: number): string {
    return `${mediaId}:${timeA.toFixed(4)}:${timeB.toFixed(4)}`;
  }

  get(key: string): FlowField | null {
    const entry = this.entries.get(key);
    if (!entry) return null;
    entry.lastAccess = ++this.clock;
    return entry.field;
  }

  set(key: string, field: FlowField): void {
    if (!this.entries.has(key) && this.entries.size >= this.capacity) {
      let oldest: string | null = null;
      let oldestAccess = Infinity;
      for (const [k, e] of this.entries) if (e.lastAccess < oldestAccess) [oldest, oldestAccess] = [k, e.lastAccess];
      if (oldest !== null) this.entries.delete(oldest);
    }
    this.entries.set(key, { field, lastAccess: ++this.clock });
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  clear(): void {
    this.entries.clear();
  }
}

/**
 * The motion most of a field's blocks agree on: the non-zero vectors binned by their rounded values,
 * the bin with the most (then the larger summed length, then the one met first) wins, and the answer
 * is the length-weighted mean (each weight at least 1) of every non-zero vector within 1 of that
 * bin's values. A field without a non-zero vector gives (0, 0). Its working arrays are kept from
 * field to field.
 */
export class DominantMotion {
  private extent = 0;
  /** Bin index + 1 by rounded (dx, dy), 0 for none; only touched entries are cleared again. */
  private table = new Int32Array(0);
  private count = new Int32Array(0);
  private sumLength = new Float64Array(0);
  private keys = new Int32Array(0);
  private slots = new Int32Array(0);

  of(field: FlowField): { dx: number; dy: number } {
    const v = field.vectors;
    const n = v.length >> 1;
    let extent = 0;
    for (let i = 0; i < v.length; i++) extent = Math.max(extent, Math.abs(Math.round(v[i]!)));
    this.reserve(n, extent);
    const side = 2 * this.extent + 1;
    let bins = 0;
    for (let i = 0; i < n; i++) {
      const dx = v[2 * i]!;
      const dy = v[2 * i + 1]!;
      if (dx === 0 && dy === 0) continue;
      const kx = Math.round(dx);
      const ky = Math.round(dy);
      const slot = (ky + this.extent) * side + kx + this.extent;
      let bin = this.table[slot]! - 1;
      if (bin < 0) {
        bin = bins++;
        this.table[slot] = bin + 1;
        this.slots[bin] = slot;
        this.keys[2 * bin] = kx;
        this.keys[2 * bin + 1] = ky;
        this.count[bin] = 0;
        this.sumLength[bin] = 0;
      }
      this.count[bin]! += 1;
      this.sumLength[bin]! += Math.hypot(dx, dy);
    }
    let best = -1;
    for (let b = 0; b < bins; b++) {
      if (best < 0 || this.count[b]! > this.count[best]! || (this.count[b] === this.count[best] && this.sumLength[b]! > this.sumLength[best]!)) best = b;
    }
    for (let b = 0; b < bins; b++) this.table[this.slots[b]!] = 0;
    if (best < 0) return { dx: 0, dy: 0 };
    const kx = this.keys[2 * best]!;
    const ky = this.keys[2 * best + 1]!;
    let sx = 0;
    let sy = 0;
    let weights = 0;
    for (let i = 0; i < n; i++) {
      const dx = v[2 * i]!;
      const dy = v[2 * i + 1]!;
      if ((dx === 0 && dy === 0) || Math.abs(dx - kx) > 1 || Math.abs(dy - ky) > 1) continue;
      const weight = Math.max(Math.hypot(dx, dy), 1);
      sx += dx * weight;
      sy += dy * weight;
      weights += weight;
    }
    return { dx: sx / weights, dy: sy / weights };
  }

  private reserve(blocks: number, extent: number): void {
    if (extent > this.extent) {
      this.extent = Math.max(extent, 2 * this.extent, 64);
      this.table = new Int32Array((2 * this.extent + 1) ** 2);
    }
    if (this.count.length < blocks) {
      this.count = new Int32Array(blocks);
      this.sumLength = new Float64Array(blocks);
      this.keys = new Int32Array(2 * blocks);
      this.slots = new Int32Array(blocks);
    }
  }
}

// --- WebAssembly ---------------------------------------------------------------------------------

export interface FlowModuleExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  vx_flow_scratch_bytes(w: number, h: number, block: number, levels: number): number;
  vx_flow_field(a: number, b: number, w: number, h: number, block: number, radius: number, levels: number, out: number, scratch: number): void;
  vx_flow_warp(a: number, b: number, w: number, h: number, field: number, fw: number, fh: number, block: number, t: number, out: number): void;
}

const PAGE = 65536;
const align = (n: number) => (n + 15) & ~15;

/**
 * The instantiated kernel. It holds one pair of frames in its memory at a time (`setPair`); the
 * field and the warps then run on that pair without copying the frames again.
 */
export class FlowKernel {
  private readonly base: number;
  private width = 0;
  private height = 0;
  private layout = { a: 0, b: 0, out: 0, field: 0, scratch: 0 };
  /** In a sequence of frames (`pushFrame`), the slot holding the newest one; the other holds the one before. */
  private latest: 'a' | 'b' | null = null;
  private sequence = '';

  constructor(private readonly exports: FlowModuleExports) {
    this.base = align(exports.__heap_base.value as number);
  }

  private reserve(w: number, h: number, preset: InterpolationQualityPreset): void {
    const bytes = w * h * 4;
    const fieldBytes = Math.ceil(w / preset.blockSize) * Math.ceil(h / preset.blockSize) * 8;
    const a = this.base;
    const b = align(a + bytes);
    const out = align(b + bytes);
    const field = align(out + bytes);
    const scratch = align(field + fieldBytes);
    const need = scratch + this.exports.vx_flow_scratch_bytes(w, h, preset.blockSize, preset.pyramidLevels);
    const have = this.exports.memory.buffer.byteLength;
    if (need > have) this.exports.memory.grow(Math.ceil((need - have) / PAGE));
    this.layout = { a, b, out, field, scratch };
  }

  /** Copies both frames in; they stay until the next pair. */
  setPair(a: RgbaImage, b: RgbaImage, preset: InterpolationQualityPreset): void {
    this.width = a.width;
    this.height = a.height;
    this.latest = null;
    this.reserve(a.width, a.height, preset);
    const count = a.width * a.height * 4;
    new Uint8Array(this.exports.memory.buffer, this.layout.a, count).set(a.data.subarray(0, count));
    new Uint8Array(this.exports.memory.buffer, this.layout.b, count).set(b.data.subarray(0, count));
  }

  /** The field of the pair held. */
  computeField(preset: InterpolationQualityPreset): FlowField {
    const { width: w, height: h } = this;
    const field: FlowField = { width: Math.ceil(w / preset.blockSize), height: Math.ceil(h / preset.blockSize), vectors: new Float32Array(0) };
    this.exports.vx_flow_field(this.layout.a, this.layout.b, w, h, preset.blockSize, preset.searchRadius, preset.pyramidLevels, this.layout.field, this.layout.scratch);
    field.vectors = new Float32Array(this.exports.memory.buffer, this.layout.field, field.width * field.height * 2).slice();
    return field;
  }

  /**
   * Copies the next frame of a sequence in, over the older of the two held; whether a frame before
   * it is held (a frame of another size or preset starts a new sequence).
   */
  pushFrame(frame: RgbaImage, preset: InterpolationQualityPreset): boolean {
    const sequence = `${frame.width}x${frame.height}|${preset.blockSize}|${preset.pyramidLevels}`;
    if (this.latest === null || sequence !== this.sequence) {
      this.width = frame.width;
      this.height = frame.height;
      this.reserve(frame.width, frame.height, preset);
      this.sequence = sequence;
      this.latest = null;
    }
    const slot = this.latest === 'a' ? 'b' : 'a';
    const count = frame.width * frame.height * 4;
    new Uint8Array(this.exports.memory.buffer, this.layout[slot], count).set(frame.data.subarray(0, count));
    const continued = this.latest !== null;
    this.latest = slot;
    return continued;
  }

  /** The field from the frame before the newest one to the newest: a view of the kernel's memory, valid until its next call. */
  stepField(preset: InterpolationQualityPreset): FlowField {
    if (this.latest === null) throw new Error('no frames held');
    const { width: w, height: h } = this;
    const [from, to] = this.latest === 'b' ? [this.layout.a, this.layout.b] : [this.layout.b, this.layout.a];
    const field: FlowField = { width: Math.ceil(w / preset.blockSize), height: Math.ceil(h / preset.blockSize), vectors: new Float32Array(0) };
    this.exports.vx_flow_field(from, to, w, h, preset.blockSize, preset.searchRadius, preset.pyramidLevels, this.layout.field, this.layout.scratch);
    field.vectors = new Float32Array(this.exports.memory.buffer, this.layout.field, field.width * field.height * 2);
    return field;
  }

  /** The pair's frame at fraction t along `field`, into `out`. */
  warp(field: FlowField, blockSize: number, t: number, out: Uint8Array | Uint8ClampedArray): void {
    const { width: w, height: h } = this;
    new Float32Array(this.exports.memory.buffer, this.layout.field, field.vectors.length).set(field.vectors);
    this.exports.vx_flow_warp(this.layout.a, this.layout.b, w, h, this.layout.field, field.width, field.height, blockSize, t, this.layout.out);
    out.set(new Uint8Array(this.exports.memory.buffer, this.layout.out, w * h * 4));
  }
}

/** The next frame of a sequence into the kernel, and the dominant motion from the frame before (null for a first frame). */
export function kernelMotionStep(kernel: FlowKernel, dominant: DominantMotion, frame: RgbaImage, preset: InterpolationQualityPreset, first: boolean): { dx: number; dy: number } | null {
  const continued = kernel.pushFrame(frame, preset) && !first;
  return continued ? dominant.of(kernel.stepField(preset)) : null;
}

export async function instantiateFlowModule(bytes: BufferSource): Promise<FlowKernel> {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return new FlowKernel(instance.exports as unknown as FlowModuleExports);
}
