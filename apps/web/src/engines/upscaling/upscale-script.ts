/**
 * The script version of the upscaling passes (src/wasm/upscale), kept as the reference the
 * kernel's tests compare against: the same steps in the same arithmetic (Lanczos sums in single
 * precision through Math.fround, the rest in double, every pass rounded to 8 bits).
 */
import { qualityCode, type UpscalingQuality } from './upscale-kernel';

type Pixels = Uint8Array | Uint8ClampedArray;

const PI = 3.14159265359;
const f = Math.fround;

const sinc = (x: number) => (Math.abs(x) < 0.0001 ? 1 : Math.sin(PI * x) / (PI * x));
const lanczos = (d: number) => (Math.abs(d) < 3 ? sinc(d) * sinc(d / 3) : 0);

function byteOf(v: number): number {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : Math.floor(v + 0.5);
}

/** As byteOf, for a single-precision value (the half is added in single precision too). */
function byteOfSingle(v: number): number {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : Math.floor(f(v + 0.5));
}

/** One output pixel's taps along an axis: the first source index, single-precision weights and their sum. */
function taps(nIn: number, nOut: number, o: number): { first: number; weights: number[]; sum: number } {
  const scale = nIn / nOut;
  const wide = Math.max(1, scale);
  const radius = Math.ceil(3 * wide);
  const p = (o + 0.5) * scale - 0.5;
  const c = Math.floor(p);
  const weights: number[] = [];
  let sum = 0;
  for (let i = c - radius; i <= c + radius; i++) {
    const l = lanczos((i - p) / wide);
    const w = l > 0.0001 ? f(l) : 0;
    weights.push(w);
    sum = f(sum + w);
  }
  return { first: c - radius, weights, sum: sum > f(0.0001) ? sum : 0 };
}

/** One Lanczos pass: direction 0 resamples rows to `dw` (out dw × sh), 1 columns to `dh` (out sw × dh). */
export function lanczosPassScript(src: Pixels, sw: number, sh: number, dw: number, dh: number, direction: 0 | 1): Uint8ClampedArray {
  const horizontal = direction === 0;
  const ow = horizontal ? dw : sw;
  const oh = horizontal ? sh : dh;
  const out = new Uint8ClampedArray(ow * oh * 4);
  const nIn = horizontal ? sw : sh;
  for (let o = 0; o < (horizontal ? dw : dh); o++) {
    const t = taps(nIn, horizontal ? dw : dh, o);
    const radius = (t.weights.length - 1) / 2;
    for (let across = 0; across < (horizontal ? sh : sw); across++) {
      const at = (i: number) => {
        const s = Math.min(nIn - 1, Math.max(0, i));
        return horizontal ? (across * sw + s) * 4 : (s * sw + across) * 4;
      };
      const dst = horizontal ? (across * dw + o) * 4 : (o * sw + across) * 4;
      for (let c = 0; c < 4; c++) {
        if (t.sum === 0) {
          out[dst + c] = src[at(t.first + radius) + c]!;
          continue;
        }
        let acc = 0;
        t.weights.forEach((w, k) => {
          if (w !== 0) acc = f(acc + f(w * src[at(t.first + k) + c]!));
        });
        out[dst + c] = byteOfSingle(f(acc / t.sum));
      }
    }
  }
  return out;
}

function at(w: number, h: number, x: number, y: number): number {
  return (Math.min(h - 1, Math.max(0, y)) * w + Math.min(w - 1, Math.max(0, x))) * 4;
}

/** The Sobel edge map: strength, angle, and the x and y gradients moved to 0 … 1. */
export function edgeMapScript(src: Pixels, w: number, h: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(w * h * 4);
  const luma = (x: number, y: number) => {
    const i = at(w, h, x, y);
    return 299 * src[i]! + 587 * src[i + 1]! + 114 * src[i + 2]!;
  };
  const scale = 1 / 255000;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [tl, tc, tr] = [luma(x - 1, y - 1), luma(x, y - 1), luma(x + 1, y - 1)];
      const [ml, mr] = [luma(x - 1, y), luma(x + 1, y)];
      const [bl, bc, br] = [luma(x - 1, y + 1), luma(x, y + 1), luma(x + 1, y + 1)];
      const gx = (-tl - 2 * ml - bl + tr + 2 * mr + br) * scale;
      const gy = (-tl - 2 * tc - tr + bl + 2 * bc + br) * scale;
      const m = Math.sqrt(gx * gx + gy * gy);
      const o = (y * w + x) * 4;
      out[o] = byteOf(Math.min(m, 1) * 255);
      out[o + 1] = Math.abs(gx) > 0.001 || Math.abs(gy) > 0.001 ? byteOf(((Math.atan2(gy, gx) + PI) / (2 * PI)) * 255) : 0;
      out[o + 2] = byteOf((gx * 0.5 + 0.5) * 255);
      out[o + 3] = byteOf((gy * 0.5 + 0.5) * 255);
    }
  }
  return out;
}

/** Strong-edge pixels drawn towards the mean of their two neighbours along the edge. */
export function edgeDirectedScript(colour: Pixels, edges: Pixels, w: number, h: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const m = edges[i]! / 255;
      if (m < 0.05) {
        out.set(colour.subarray(i, i + 4), i);
        continue;
      }
      const gx = (edges[i + 2]! / 255) * 2 - 1;
      const gy = (edges[i + 3]! / 255) * 2 - 1;
      const len = Math.sqrt(gx * gx + gy * gy);
      const [ox, oy] = len > 0.001 ? [Math.floor(-gy / len + 0.5), Math.floor(gx / len + 0.5)] : [0, 0];
      const s1 = at(w, h, x + ox, y + oy);
      const s2 = at(w, h, x - ox, y - oy);
      const k = Math.min(Math.max(m * 2, 0), 1) * 0.3;
      for (let c = 0; c < 4; c++) out[i + c] = byteOf(colour[i + c]! * (1 - k) + ((colour[s1 + c]! + colour[s2 + c]!) / 2) * k);
    }
  }
  return out;
}

/** Adaptive sharpening against the four direct neighbours. */
export function sharpenScript(src: Pixels, w: number, h: number, strength: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(src);
  if (strength < 0.001) return out;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const [u, d, l, r] = [at(w, h, x, y - 1), at(w, h, x, y + 1), at(w, h, x - 1, y), at(w, h, x + 1, y)];
      const high = [0, 1, 2, 3].map((c) => src[i + c]! - (src[u + c]! + src[d + c]! + src[l + c]! + src[r + c]!) / 4);
      const contrast = Math.abs(0.299 * high[0]! + 0.587 * high[1]! + 0.114 * high[2]!) / 255;
      const a = strength * (1 - contrast * 0.5);
      for (let c = 0; c < 4; c++) out[i + c] = byteOf(src[i + c]! + high[c]! * a);
    }
  }
  return out;
}

/** The whole chain from sw × sh to dw × dh; null when the target is not larger in either dimension. */
export function upscaleScript(src: Pixels, sw: number, sh: number, dw: number, dh: number, quality: UpscalingQuality | string, sharpening: number): Uint8ClampedArray | null {
  if (dw <= sw && dh <= sh) return null;
  const code = qualityCode(quality);
  const resampled = lanczosPassScript(lanczosPassScript(src, sw, sh, dw, sh, 0), dw, sh, dw, dh, 1);
  if (code === 0) return resampled;
  const refined = edgeDirectedScript(resampled, edgeMapScript(resampled, dw, dh), dw, dh);
  return code === 2 && sharpening > 0.01 ? sharpenScript(refined, dw, dh, sharpening) : refined;
}
