/**
 * Operations on a mask's matte (one alpha byte per pixel): growing or shrinking by a disc, and
 * feathering. Growing by r sets every pixel within r of an alpha above 128 to 255; shrinking sets
 * every pixel within r of an alpha below 128 to 0. Both come from an exact squared Euclidean
 * distance transform (Felzenszwalb and Huttenlocher: one pass per column, one per row, linear in
 * the pixels), so the cost does not depend on r. The script version here is the reference; the
 * WebAssembly module (src/wasm/masks) runs the same steps in the same arithmetic.
 */

/** Far enough that no distance inside a frame reaches it. */
const FAR = 1e20;

interface LineScratch {
  v: Int32Array;
  z: Float64Array;
  work: Float64Array;
}

function transformLine(line: Float64Array, offset: number, n: number, stride: number, s: LineScratch): void {
  const { v, z, work } = s;
  for (let q = 0; q < n; q++) work[q] = line[offset + q * stride]!;
  let k = 0;
  v[0] = 0;
  z[0] = -FAR;
  z[1] = FAR;
  for (let q = 1; q < n; q++) {
    const fq = work[q]! + q * q;
    let vk = v[k]!;
    let sq = (fq - (work[vk]! + vk * vk)) / (2 * q - 2 * vk);
    while (sq <= z[k]!) {
      k--;
      vk = v[k]!;
      sq = (fq - (work[vk]! + vk * vk)) / (2 * q - 2 * vk);
    }
    k++;
    v[k] = q;
    z[k] = sq;
    z[k + 1] = FAR;
  }
  k = 0;
  for (let q = 0; q < n; q++) {
    while (z[k + 1]! < q) k++;
    const d = q - v[k]!;
    line[offset + q * stride] = d * d + work[v[k]!]!;
  }
}

/** Squared distance of every pixel to the nearest pixel for which `seed` holds. */
export function squaredDistanceToSeeds(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, seed: (a: number) => boolean): Float64Array {
  const dist = new Float64Array(width * height);
  for (let i = 0; i < dist.length; i++) dist[i] = seed(alpha[i]!) ? 0 : FAR;
  const n = Math.max(width, height);
  const scratch: LineScratch = { v: new Int32Array(n), z: new Float64Array(n + 1), work: new Float64Array(n) };
  for (let x = 0; x < width; x++) transformLine(dist, x, height, width, scratch);
  for (let y = 0; y < height; y++) transformLine(dist, y * width, width, 1, scratch);
  return dist;
}

const spreads = (grow: boolean) => (grow ? (a: number) => a > 128 : (a: number) => a < 128);

/** Grows (r > 0) or shrinks (r < 0) the matte in place by a disc of radius |r| pixels. */
export function expandMatte(alpha: Uint8Array | Uint8ClampedArray, width: number, height: number, r: number): void {
  if (r === 0 || width <= 0 || height <= 0) return;
  const grow = r > 0;
  const dist = squaredDistanceToSeeds(alpha, width, height, spreads(grow));
  const limit = r * r;
  const value = grow ? 255 : 0;
  for (let i = 0; i < dist.length; i++) if (dist[i]! <= limit) alpha[i] = value;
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
  let a = Float32Array.from(alpha);
  let b = new Float32Array(a.length);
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

let loading: Promise<MaskKernel | null> | null = null;
let loaded: MaskKernel | null = null;

/** Loads /wasm/masks.wasm once for the page; null where it cannot (the script version then runs). */
export function loadMaskModule(source?: () => Promise<BufferSource>): Promise<MaskKernel | null> {
  loading ??= (async () => {
    try {
      if (typeof WebAssembly === 'undefined') return null;
      const fetchBytes = async () => {
        const base = typeof location !== 'undefined' ? location.href : 'http://127.0.0.1/';
        const response = await fetch(new URL('/wasm/masks.wasm', base).href);
        if (!response.ok) throw new Error(`masks module answered ${response.status}`);
        return response.arrayBuffer();
      };
      loaded = await instantiateMaskModule(await (source ?? fetchBytes)());
      return loaded;
    } catch {
      return null;
    }
  })();
  return loading;
}

export function getLoadedMaskModule(): MaskKernel | null {
  return loaded;
}
