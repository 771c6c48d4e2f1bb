/**
 * Operations on a mask's matte (one alpha byte per pixel): growing or shrinking by a disc, and
 * feathering. Growing by r sets every pixel within r of an alpha above 128 to 255; shrinking sets
 * every pixel within r of an alpha below 128 to 0. Both come from the exact squared Euclidean
 * distance to the nearest pixel that spreads (a seed): per column the distance to the nearest
 * seed (two scans, row by row), then per row Felzenszwalb and Huttenlocher's lower envelope of the
 * parabolas (x − q)² + g[q]²; each parabola fills the pixels of its stretch of the envelope that
 * lie within the radius. The cost is linear in the pixels whatever r is. The script version here
 * is the reference; the WebAssembly module (src/wasm/masks) runs the same steps in the same
 * arithmetic.
 */

import { keptFloats } from './kept-floats';
import { PageModule } from '@/engines/page-module';

/** Far enough that no intersection of parabolas inside a frame reaches it. */
const FAR = 1e20;

/**
 * Whether the parabola of column q can matter to the row: its column distance within the radius,
 * and not inside a run of seeds (a run's ends are nearer to every pixel outside it).
 */
function enters(g: Uint16Array, row: number, n: number, q: number, none: number): boolean {
  const d = g[row + q]!;
  if (d >= none) return false;
  if (d !== 0) return true;
  return q === 0 || q === n - 1 || g[row + q - 1] !== 0 || g[row + q + 1] !== 0;
}

/** One row: pixels whose squared distance to a seed is at most `limit` take `value`. */
function rowPass(g: Uint16Array, row: number, n: number, none: number, limit: number, out: Uint8Array | Uint8ClampedArray, value: number, v: Int32Array, z: Float64Array): void {
  let q = 0;
  while (q < n && !enters(g, row, n, q, none)) q++;
  if (q === n) return;
  const f = (c: number) => g[row + c]! * g[row + c]! + c * c;
  let k = 0;
  v[0] = q;
  z[0] = -FAR;
  z[1] = FAR;
  for (q++; q < n; q++) {
    if (!enters(g, row, n, q, none)) continue;
    const fq = f(q);
    let s = (fq - f(v[k]!)) / (2 * q - 2 * v[k]!);
    while (s <= z[k]!) {
      k--;
      s = (fq - f(v[k]!)) / (2 * q - 2 * v[k]!);
    }
    k++;
    v[k] = q;
    z[k] = s;
    z[k + 1] = FAR;
  }
  // Parabola j is the lowest for the pixels x with z[j] < x <= z[j + 1]; of those, the ones within
  // the limit are |x − v[j]| <= floor(sqrt(limit − g²)).
  for (let j = 0; j <= k; j++) {
    const c = v[j]!;
    const lo = z[j]! < 0 ? 0 : Math.floor(z[j]!) + 1;
    const hi = z[j + 1]! > n - 1 ? n - 1 : Math.floor(z[j + 1]!);
    const reach = Math.floor(Math.sqrt(limit - g[row + c]! * g[row + c]!));
    const to = Math.min(hi, c + reach);
    for (let x = Math.max(lo, c - reach); x <= to; x++) out[row + x] = value;
  }
}

// The column distances, kept from call to call (a call fills all it reads).
let columnDistances = new Uint16Array(0);

const spreads = (grow: boolean) => (grow ? (a: number) => a > 128 : (a: number) => a < 128);

/** Grows (r > 0) or shrinks (r < 0) the matte in place by a disc of radius |r| pixels (|r| at most 65534). */
export function expandMatte(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, r: number): void {
  if (r === 0 || width <= 0 || height <= 0) return;
  const grow = r > 0;
  const radius = Math.min(Math.abs(Math.round(r)), 65534);
  // Column distances beyond the radius cannot bring a pixel within it: they are all "none".
  const none = radius + 1;
  const value = grow ? 255 : 0;
  const seed = spreads(grow);
  if (columnDistances.length < width * height) columnDistances = new Uint16Array(width * height);
  const g = columnDistances;
  // Column pass, row by row; the seeds themselves (distance 0) take the value here.
  for (let y = 0, i = 0; y < height; y++) {
    for (let x = 0; x < width; x++, i++) {
      if (seed(alpha[i]!)) {
        g[i] = 0;
        alpha[i] = value;
      } else g[i] = y > 0 && g[i - width]! < none ? g[i - width]! + 1 : none;
    }
  }
  for (let i = (height - 1) * width - 1; i >= 0; i--) {
    const below = g[i + width]!;
    if (below < none && below + 1 < g[i]!) g[i] = below + 1;
  }
  const v = new Int32Array(width);
  const z = new Float64Array(width + 1);
  for (let y = 0; y < height; y++) rowPass(g, y * width, width, none, radius * radius, alpha, value, v, z);
}

/**
 * The same result by testing every neighbour within |r| of every pixel: about π·r² tests per
 * pixel. Kept to check the transform against and to measure it by.
 */
export function expandMatteByNeighbours(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, r: number): Uint8Array {
  const out = Uint8Array.from(alpha);
  if (r === 0) return out;
  const grow = r > 0;
  const rr = Math.abs(r);
  const seed = spreads(grow);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let hit = false;
      for (let dy = -rr; dy <= rr && !hit; dy++) {
        const ny = y + dy;
        if (ny < 0 || ny >= height) continue;
        const span = Math.floor(Math.sqrt(rr * rr - dy * dy));
        const from = Math.max(0, x - span);
        const to = Math.min(width - 1, x + span);
        for (let nx = from; nx <= to; nx++) {
          if (seed(alpha[ny * width + nx]!)) {
            hit = true;
            break;
          }
        }
      }
      if (hit) out[y * width + x] = grow ? 255 : 0;
    }
  }
  return out;
}

/** Box sizes of three passes approximating a Gaussian of standard deviation sigma. */
function boxSizes(sigma: number): number[] {
  const d = Math.floor((sigma * 3 * Math.sqrt(2 * Math.PI)) / 4 + 0.5);
  return [d, d, d];
}

/** One box pass of width d along lines of the buffer (running sum, edges clamped). */
function boxPass(src: Float32Array, dst: Float32Array, n: number, lines: number, stride: number, lineStride: number, d: number): void {
  // An even width is centred half a pixel off; the three passes alternate it as the Filter Effects
  // standard describes, which this simplifies to the odd width d | 1.
  const half = Math.floor((d | 1) / 2);
  const size = 2 * half + 1;
  for (let l = 0; l < lines; l++) {
    const base = l * lineStride;
    const at = (i: number) => src[base + Math.min(n - 1, Math.max(0, i)) * stride]!;
    let sum = 0;
    for (let i = -half; i <= half; i++) sum += at(i);
    for (let i = 0; i < n; i++) {
      dst[base + i * stride] = sum / size;
      sum += at(i + half + 1) - at(i - half);
    }
  }
}

/** Softens the matte in place: three separable box passes per axis, a Gaussian of `sigma` pixels. */
export function featherMatte(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, sigma: number): void {
  if (sigma <= 0 || width <= 0 || height <= 0) return;
  let a = keptFloats(0, alpha.length);
  let b = keptFloats(1, alpha.length);
  for (let i = 0; i < alpha.length; i++) a[i] = alpha[i]!;
  for (const d of boxSizes(sigma)) {
    if (d < 1) continue;
    boxPass(a, b, width, height, 1, width, d);
    [a, b] = [b, a];
    boxPass(a, b, height, width, width, 1, d);
    [a, b] = [b, a];
  }
  for (let i = 0; i < alpha.length; i++) alpha[i] = Math.round(a[i]!);
}

// --- WebAssembly ---------------------------------------------------------------------------------

export interface MaskModuleExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  vx_mask_scratch_bytes(width: number, height: number): number;
  vx_mask_expand(alpha: number, width: number, height: number, r: number, scratch: number): void;
}

const PAGE = 65536;

/** The instantiated module: expands a matte by copying it into module memory and back. */
export class MaskKernel {
  private readonly base: number;

  constructor(private readonly exports: MaskModuleExports) {
    this.base = ((exports.__heap_base.value as number) + 15) & ~15;
  }

  expand(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, r: number): void {
    if (r === 0 || width <= 0 || height <= 0) return;
    const count = width * height;
    const scratch = (this.base + count + 15) & ~15;
    const need = scratch + this.exports.vx_mask_scratch_bytes(width, height);
    const have = this.exports.memory.buffer.byteLength;
    if (need > have) this.exports.memory.grow(Math.ceil((need - have) / PAGE));
    new Uint8Array(this.exports.memory.buffer, this.base, count).set(alpha.subarray(0, count));
    this.exports.vx_mask_expand(this.base, width, height, Math.round(r), scratch);
    alpha.set(new Uint8Array(this.exports.memory.buffer, this.base, count));
  }
}

export async function instantiateMaskModule(bytes: BufferSource): Promise<MaskKernel> {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return new MaskKernel(instance.exports as unknown as MaskModuleExports);
}

const maskModule = new PageModule(() => 'masks.wasm', instantiateMaskModule);

/** Loads /wasm/masks.wasm once for the page; null where it cannot (the script version then runs). */
export function loadMaskModule(source?: () => Promise<BufferSource>): Promise<MaskKernel | null> {
  return maskModule.load(source);
}

export function getLoadedMaskModule(): MaskKernel | null {
  return maskModule.loaded();
}
