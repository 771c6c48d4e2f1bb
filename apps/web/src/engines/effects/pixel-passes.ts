/**
 * Per-pixel passes over 8-bit RGBA with straight alpha: the script reference of every pixel-stage
 * effect, and the same colour operations the 2D canvas `filter` would apply, for engines whose
 * canvas has no `filter`. The WebAssembly kernels must give exactly these pixels.
 *
 * Writes into a Uint8ClampedArray clamp to 0..255 and round ties to even; `roundHalfUp` is the
 * explicit rounding of the formulas that name one.
 */
import { keptBytes, keptFloats } from './kept-floats';

export type Pixels = Uint8ClampedArray;
export type Params = Record<string, unknown>;

export const roundHalfUp = Math.round;

export function smoothstep(e0: number, e1: number, v: number): number {
  let t = (v - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

/** A number parameter; `zeroToo` also replaces a zero. */
export function numberParam(params: Params, name: string, fallback: number, zeroToo = false): number {
  const v = params[name];
  if (typeof v !== 'number' || Number.isNaN(v)) return fallback;
  return zeroToo && v === 0 ? fallback : v;
}

// ---- the effect parameters as the passes read them ------------------------------------------------

/** Sharpen's strength k from its amount in percent (missing: 50; 0 sharpens nothing, as a new effect's slider starts). */
export const sharpenAmount = (p: Params) => numberParam(p, 'amount', 0.5 * 100) / 100;
/** Sharpen's reach in pixels (0.1..10; missing or 0 is 1, the four nearest neighbours). */
export const sharpenRadius = (p: Params) => Math.min(10, Math.max(0.1, numberParam(p, 'radius', 1, true)));
/** Grain's amplitude (0..50 levels) and the size of its grains in pixels (0.5..5; missing or 0 is 1). */
export const grainArgs = (p: Params) => [numberParam(p, 'amount', 0.1, true), Math.min(5, Math.max(0.5, numberParam(p, 'size', 1, true)))] as const;
/** Vignette's strength (its amount in percent; missing: 50, 0 darkens nothing), midpoint and feather. */
export const vignetteArgs = (p: Params) =>
  [numberParam(p, 'amount', 50) / 100, numberParam(p, 'midpoint', 0.5, true), numberParam(p, 'feather', 0.3, true)] as const;
export const chromaKeyArgs = (p: Params) => {
  const key = (p.keyColor as { r?: number; g?: number; b?: number } | undefined) ?? { r: 0, g: 1, b: 0 };
  return [
    255 * (key.r ?? 0),
    255 * (key.g ?? 0),
    255 * (key.b ?? 0),
    441.67 * numberParam(p, 'tolerance', 0.3, true),
    441.67 * numberParam(p, 'edgeSoftness', 0.1, true),
  ] as const;
};
/** The key's spill removal (0 off … 1 whole) and the key colour's dominant channel (0 r, 1 g, 2 b). */
export const chromaSpillArgs = (p: Params) => {
  const key = (p.keyColor as { r?: number; g?: number; b?: number } | undefined) ?? { r: 0, g: 1, b: 0 };
  const [r, g, b] = [key.r ?? 0, key.g ?? 0, key.b ?? 0];
  return [Math.min(1, Math.max(0, numberParam(p, 'spillSuppression', 0))), g >= r && g >= b ? 1 : b >= r ? 2 : 0] as const;
};
/** Whole pixels, halves away from zero, so that opposite angles give opposite shifts. */
const roundAway = (v: number) => Math.sign(v) * roundHalfUp(Math.abs(v));
/**
 * The red plane's shift (dx, dy) in whole pixels: half the amount along the angle (degrees, 0 to
 * the right, 90 down); the blue plane moves the opposite way.
 */
export const aberrationShift = (p: Params): [number, number] => {
  const half = numberParam(p, 'amount', 0) / 2;
  const angle = numberParam(p, 'angle', 0);
  if (roundHalfUp(half) <= 0) return [0, 0];
  if (angle === 0) return [roundHalfUp(half), 0];
  const theta = (angle * Math.PI) / 180;
  return [roundAway(half * Math.cos(theta)) || 0, roundAway(half * Math.sin(theta)) || 0];
};

// ---- pixel-stage passes ---------------------------------------------------------------------------

/**
 * Unsharp sharpening against the mean of a cross of arm length `radius` about each pixel: arms of
 * n = ceil(radius) pixels up, down, left and right, the outermost weighed radius - (n - 1), samples
 * past the frame's edge taken from the edge. With S the weighed sum, W the weights' total and
 * g = 4k·min(1, radius), each of R, G, B becomes (1 + g)·centre − (g / W)·S; at radius 1 that is
 * (1 + 4k)·centre − k·(up + down + left + right). Border pixels are unchanged.
 */
export function sharpen(d: Pixels, w: number, h: number, k: number, radius = 1): void {
  if (w < 3 || h < 3) return;
  const n = Math.ceil(radius);
  const f = radius - (n - 1);
  const weight = 4 * (n - 1) + 4 * f;
  const g = 4 * k * Math.min(1, radius);
  const centre = 1 + g;
  const around = g / weight;
  const row = w * 4;
  if (n === 1) {
    const src = keptBytes(d.length);
    src.set(d);
    for (let y = 1; y <= h - 2; y++) {
      for (let x = 1; x <= w - 2; x++) {
        const i = y * row + x * 4;
        for (let c = 0; c < 3; c++) {
          const j = i + c;
          d[j] = centre * src[j]! - around * (f * (src[j - row]! + src[j + row]! + src[j - 4]! + src[j + 4]!));
        }
      }
    }
    return;
  }
  // Per channel: the arms along each row first (from the untouched frame), then down each column,
  // writing the column once its own sums are taken (no other column reads it after that).
  const full = keptFloats(0, w * h);
  const outer = keptFloats(1, w * h);
  const line = keptFloats(2, Math.max(w, h) + 2 * n + 1);
  for (let c = 0; c < 3; c++) {
    for (let y = 1; y <= h - 2; y++) {
      armSums(d, y * row + c, 4, w, n, line);
      for (let x = 1; x <= w - 2; x++) {
        const i = x + n;
        full[y * w + x] = line[i]! - line[i - n + 1]! + (line[i + n]! - line[i + 1]!);
        outer[y * w + x] = line[i - n + 1]! - line[i - n]! + (line[i + n + 1]! - line[i + n]!);
      }
    }
    for (let x = 1; x <= w - 2; x++) {
      armSums(d, x * 4 + c, row, h, n, line);
      for (let y = 1; y <= h - 2; y++) {
        const i = y + n;
        const s = full[y * w + x]! + (line[i]! - line[i - n + 1]! + (line[i + n]! - line[i + 1]!));
        // the outermost samples from the line's sums too: the pixels above are written already
        const o = outer[y * w + x]! + (line[i - n + 1]! - line[i - n]! + (line[i + n + 1]! - line[i + n]!));
        const j = y * row + x * 4 + c;
        d[j] = centre * d[j]! - around * (s + f * o);
      }
    }
  }
}

/** The sample at `t` of a line of `len` samples `step` apart from `at`, clamped to the line. */
function edgeAt(d: Pixels, at: number, step: number, len: number, t: number): number {
  return d[at + (t < 0 ? 0 : t >= len ? len - 1 : t) * step]!;
}

/**
 * Prefix sums of a line extended by n samples of its edge at both ends: line[t] is the sum of the
 * extended line's first t samples, sample t of the extended line being the line's sample t - n.
 */
function armSums(d: Pixels, at: number, step: number, len: number, n: number, out: Float32Array): void {
  out[0] = 0;
  for (let t = 0; t < len + 2 * n; t++) out[t + 1] = out[t]! + edgeAt(d, at, step, len, t - n);
}

export function vignette(d: Pixels, w: number, h: number, s: number, m: number, f: number): void {
  const cx = w / 2;
  const cy = h / 2;
  for (let y = 0; y < h; y++) {
    const dy = (y - cy) / cy;
    for (let x = 0; x < w; x++) {
      const dx = (x - cx) / cx;
      const dist = Math.sqrt(dx * dx + dy * dy) / Math.SQRT2;
      const g = 1 - smoothstep(m - f, m + f, dist) * s;
      const i = (y * w + x) * 4;
      d[i] = roundHalfUp(d[i]! * g);
      d[i + 1] = roundHalfUp(d[i + 1]! * g);
      d[i + 2] = roundHalfUp(d[i + 2]! * g);
    }
  }
}

/**
 * Film grain: one uniform random number u in [-n/2, n/2) per grain, n = amount/100·50, added to
 * R, G and B alike. At size 1 every pixel is a grain; a larger size lays the random values on a
 * lattice `size` pixels apart and blends them bilinearly, scaled back to the same spread, so the
 * grains grow while their strength stays; a smaller size stands for grains finer than a pixel,
 * which average out to weaker noise (times the size). Every call gives new noise.
 */
export function grain(d: Pixels, amount: number, random: () => number = Math.random, w = 0, h = 0, size = 1): void {
  const n = (amount / 100) * 50;
  if (size <= 1 || w <= 0 || h <= 0) {
    const s = size < 1 ? n * size : n;
    for (let i = 0; i < d.length; i += 4) {
      const u = (random() - 0.5) * s;
      d[i] = d[i]! + u;
      d[i + 1] = d[i + 1]! + u;
      d[i + 2] = d[i + 2]! + u;
    }
    return;
  }
  const cols = Math.floor((w - 1) / size) + 2;
  const rows = Math.floor((h - 1) / size) + 2;
  const lattice = keptFloats(0, cols * rows);
  for (let i = 0; i < lattice.length; i++) lattice[i] = (random() - 0.5) * n;
  // Per column: its lattice column, its weight to the right and the scale that restores the spread.
  const xs = keptFloats(1, w * 3);
  for (let x = 0; x < w; x++) {
    const p = x / size;
    const ix = Math.floor(p);
    const t = p - ix;
    xs[x * 3] = ix;
    xs[x * 3 + 1] = t;
    xs[x * 3 + 2] = 1 / Math.sqrt((1 - t) * (1 - t) + t * t);
  }
  for (let y = 0; y < h; y++) {
    const p = y / size;
    const iy = Math.floor(p);
    const ty = p - iy;
    const sy = 1 / Math.sqrt((1 - ty) * (1 - ty) + ty * ty);
    const top = iy * cols;
    const bottom = top + cols;
    for (let x = 0; x < w; x++) {
      const ix = xs[x * 3]!;
      const tx = xs[x * 3 + 1]!;
      const a = lattice[top + ix]! + (lattice[top + ix + 1]! - lattice[top + ix]!) * tx;
      const b = lattice[bottom + ix]! + (lattice[bottom + ix + 1]! - lattice[bottom + ix]!) * tx;
      const u = (a + (b - a) * ty) * xs[x * 3 + 2]! * sy;
      const i = (y * w + x) * 4;
      d[i] = d[i]! + u;
      d[i + 1] = d[i + 1]! + u;
      d[i + 2] = d[i + 2]! + u;
    }
  }
}

export function chromaKey(d: Pixels, kr: number, kg: number, kb: number, T: number, S: number): void {
  for (let i = 0; i < d.length; i += 4) {
    const dr = d[i]! - kr;
    const dg = d[i + 1]! - kg;
    const db = d[i + 2]! - kb;
    const dist = Math.sqrt(dr * dr + dg * dg + db * db);
    d[i + 3] = roundHalfUp(d[i + 3]! * smoothstep(T - S, T + S, dist));
  }
}

/**
 * Spill removal on a key's soft edge: where the key's ramp lies strictly between 0 and 1, the
 * dominant channel loses its excess over the mean of the other two, times k × (1 − ramp). It reads
 * the colour alone, which the key pass leaves as it was, so it may follow any key pass.
 */
export function chromaSpill(d: Pixels, kr: number, kg: number, kb: number, T: number, S: number, k: number, dominant: number): void {
  if (!(k > 0)) return;
  for (let i = 0; i < d.length; i += 4) {
    const dr = d[i]! - kr;
    const dg = d[i + 1]! - kg;
    const db = d[i + 2]! - kb;
    const f = smoothstep(T - S, T + S, Math.sqrt(dr * dr + dg * dg + db * db));
    if (f <= 0 || f >= 1) continue;
    const j = i + dominant;
    const excess = d[j]! - (d[i]! + d[i + 1]! + d[i + 2]! - d[j]!) / 2;
    if (excess > 0) d[j] = roundHalfUp(d[j]! - excess * k * (1 - f));
  }
}

export function temperature(d: Pixels, value: number): void {
  const t = value / 100;
  for (let i = 0; i < d.length; i += 4) {
    if (t > 0) {
      d[i] = roundHalfUp(Math.min(255, d[i]! + 51 * t));
      d[i + 1] = roundHalfUp(Math.min(255, d[i + 1]! + 25.5 * t));
      d[i + 2] = roundHalfUp(Math.max(0, d[i + 2]! - 51 * t));
    } else {
      d[i] = roundHalfUp(Math.max(0, d[i]! + 51 * t));
      d[i + 1] = roundHalfUp(Math.max(0, d[i + 1]! + 12.75 * t));
      d[i + 2] = roundHalfUp(Math.min(255, d[i + 2]! - 51 * t));
    }
  }
}

export function tint(d: Pixels, value: number): void {
  const t = value / 100;
  for (let i = 0; i < d.length; i += 4) {
    d[i] = d[i]! + 25.5 * t;
    d[i + 1] = d[i + 1]! - 51 * t;
    d[i + 2] = d[i + 2]! + 25.5 * t;
  }
}

export function tonal(d: Pixels, shadows: number, midtones: number, highlights: number): void {
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i]! / 255;
    const g = d[i + 1]! / 255;
    const b = d[i + 2]! / 255;
    const L = 0.299 * r + 0.587 * g + 0.114 * b;
    const ws = 1 - smoothstep(0, 0.33, L);
    const wh = smoothstep(0.66, 1, L);
    const wm = Math.max(0, 1 - ws - wh);
    const o = 0.3 * (shadows * ws + midtones * wm + highlights * wh);
    d[i] = roundHalfUp(Math.min(255, Math.max(0, (r + o) * 255)));
    d[i + 1] = roundHalfUp(Math.min(255, Math.max(0, (g + o) * 255)));
    d[i + 2] = roundHalfUp(Math.min(255, Math.max(0, (b + o) * 255)));
  }
}

/** Means of the samples each pixel takes from a copy of the frame; out-of-frame samples are left out. */
function sampleMean(d: Pixels, w: number, h: number, n: number, at: (x: number, y: number, k: number) => [number, number]): void {
  const src = d.slice();
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      let count = 0;
      for (let k = 0; k < n; k++) {
        const [sx, sy] = at(x, y, k);
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        const j = (sy * w + sx) * 4;
        r += src[j]!;
        g += src[j + 1]!;
        b += src[j + 2]!;
        a += src[j + 3]!;
        count++;
      }
      if (count === 0) continue;
      const i = (y * w + x) * 4;
      d[i] = roundHalfUp(r / count);
      d[i + 1] = roundHalfUp(g / count);
      d[i + 2] = roundHalfUp(b / count);
      d[i + 3] = roundHalfUp(a / count);
    }
  }
}

export function motionBlurSamples(distance: number): number {
  return Math.min(16, Math.max(2, Math.ceil(distance / 4) + 1));
}

export function motionBlur(d: Pixels, w: number, h: number, distance: number, angle: number): void {
  const D = Math.max(0, distance);
  if (D === 0) return;
  const n = motionBlurSamples(D);
  const theta = (angle * Math.PI) / 180;
  const cos = Math.cos(theta);
  const sin = Math.sin(theta);
  const offsets = Array.from({ length: n }, (_, k) => (k / (n - 1) - 0.5) * D);
  sampleMean(d, w, h, n, (x, y, k) => [roundHalfUp(x + cos * offsets[k]!), roundHalfUp(y + sin * offsets[k]!)]);
}

export function radialBlurSamples(amount: number): number {
  return Math.min(12, Math.max(2, Math.ceil(amount / 8) + 2));
}

export function radialBlur(d: Pixels, w: number, h: number, amount: number, centerX: number, centerY: number): void {
  const a = Math.max(0, amount);
  if (a === 0) return;
  const n = radialBlurSamples(a);
  const q = Math.min(1, Math.max(0, a / 100));
  const cx = (centerX / 100) * (w - 1);
  const cy = (centerY / 100) * (h - 1);
  const scales = Array.from({ length: n }, (_, k) => 1 + (k / (n - 1) - 0.5) * 1.5 * q);
  sampleMean(d, w, h, n, (x, y, k) => [roundHalfUp(cx + (x - cx) * scales[k]!), roundHalfUp(cy + (y - cy) * scales[k]!)]);
}

/**
 * Red from the pixel (dx, dy) away and blue from the pixel (-dx, -dy) away, each clamped to the
 * frame, read from a copy taken before the pass; green and alpha stay.
 */
export function chromaticAberration(d: Pixels, w: number, h: number, dx: number, dy = 0): void {
  if (dx === 0 && dy === 0) return;
  const src = keptBytes(d.length);
  src.set(d);
  for (let y = 0; y < h; y++) {
    const ry = Math.min(h - 1, Math.max(0, y + dy)) * w;
    const by = Math.min(h - 1, Math.max(0, y - dy)) * w;
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      d[i] = src[(ry + Math.min(w - 1, Math.max(0, x + dx))) * 4]!;
      d[i + 2] = src[(by + Math.min(w - 1, Math.max(0, x - dx))) * 4 + 2]!;
    }
  }
}

// ---- colour operations of the filter stage, as pixel passes --------------------------------------

/** A 3×3 colour matrix and an offset per channel (in 0..1 units), applied to R, G, B. */
export type ColorMatrix = [number, number, number, number, number, number, number, number, number, number, number, number];

export const brightnessMatrix = (m: number): ColorMatrix => [m, 0, 0, 0, m, 0, 0, 0, m, 0, 0, 0];
export const contrastMatrix = (c: number): ColorMatrix => {
  const o = 0.5 - 0.5 * c;
  return [c, 0, 0, 0, c, 0, 0, 0, c, o, o, o];
};
export const saturateMatrix = (s: number): ColorMatrix => [
  0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
  0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
  0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  0, 0, 0,
];
export const hueRotateMatrix = (degrees: number): ColorMatrix => {
  const a = (degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return [
    0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
    0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.14, 0.072 - c * 0.072 - s * 0.283,
    0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072,
    0, 0, 0,
  ];
};

export function colorMatrix(d: Pixels, m: ColorMatrix): void {
  const o0 = m[9] * 255;
  const o1 = m[10] * 255;
  const o2 = m[11] * 255;
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i]!;
    const g = d[i + 1]!;
    const b = d[i + 2]!;
    d[i] = m[0] * r + m[1] * g + m[2] * b + o0;
    d[i + 1] = m[3] * r + m[4] * g + m[5] * b + o1;
    d[i + 2] = m[6] * r + m[7] * g + m[8] * b + o2;
  }
}

/** Three box blurs of the premultiplied frame approximate a Gaussian of standard deviation sigma. */
function boxSizes(sigma: number): number[] {
  const wIdeal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let wl = Math.floor(wIdeal);
  if (wl % 2 === 0) wl--;
  const wu = wl + 2;
  const mIdeal = (12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4 * wl - 4);
  const m = Math.round(mIdeal);
  return [0, 1, 2].map((i) => (i < m ? wl : wu));
}

/** One box blur of premultiplied RGBA floats along rows or columns; pixels outside the frame count as transparent. */
function boxPass(src: Float32Array, dst: Float32Array, w: number, h: number, radius: number, horizontal: boolean): void {
  const lines = horizontal ? h : w;
  const len = horizontal ? w : h;
  const step = horizontal ? 4 : w * 4;
  const scale = 1 / (2 * radius + 1);
  for (let line = 0; line < lines; line++) {
    const base = horizontal ? line * w * 4 : line * 4;
    for (let c = 0; c < 4; c++) {
      let acc = 0;
      for (let k = -radius; k <= radius; k++) if (k >= 0 && k < len) acc += src[base + k * step + c]!;
      for (let i = 0; i < len; i++) {
        dst[base + i * step + c] = acc * scale;
        const out = i - radius;
        const inn = i + radius + 1;
        if (out >= 0) acc -= src[base + out * step + c]!;
        if (inn < len) acc += src[base + inn * step + c]!;
      }
    }
  }
}


/**
 * Gaussian-like blur of premultiplied RGBA floats in `p` itself (pixels outside the frame count as
 * transparent), with `spare` (as long) as the passes' other buffer.
 */
export function blurPremultipliedInPlace(p: Float32Array, spare: Float32Array, w: number, h: number, sigma: number): void {
  for (const size of boxSizes(sigma)) {
    const r = (size - 1) / 2;
    boxPass(p, spare, w, h, r, true);
    boxPass(spare, p, w, h, r, false);
  }
}

/** The bytes as premultiplied RGBA floats, in kept buffer `slot`. */
function toPremultiplied(d: Pixels, slot: number): Float32Array {
  const p = keptFloats(slot, d.length);
  for (let i = 0; i < d.length; i += 4) {
    const a = d[i + 3]! / 255;
    p[i] = d[i]! * a;
    p[i + 1] = d[i + 1]! * a;
    p[i + 2] = d[i + 2]! * a;
    p[i + 3] = d[i + 3]!;
  }
  return p;
}

/** Premultiplied RGBA floats back into straight bytes. */
export function fromPremultiplied(p: Float32Array, d: Pixels): void {
  for (let i = 0; i < d.length; i += 4) {
    const a = p[i + 3]!;
    const k = a > 0 ? 255 / a : 0;
    d[i] = p[i]! * k;
    d[i + 1] = p[i + 1]! * k;
    d[i + 2] = p[i + 2]! * k;
    d[i + 3] = a;
  }
}

export function gaussianBlur(d: Pixels, w: number, h: number, sigma: number): void {
  if (sigma <= 0) return;
  const p = toPremultiplied(d, 0);
  blurPremultipliedInPlace(p, keptFloats(1, d.length), w, h, sigma);
  fromPremultiplied(p, d);
}

/** One drop shadow: the frame's alpha blurred (sigma = blur / 2), offset, in the colour, under the frame. */
export function dropShadow(d: Pixels, w: number, h: number, dx: number, dy: number, blur: number, rgba: [number, number, number, number]): void {
  const shadow = keptFloats(0, d.length).fill(0);
  const ox = Math.round(dx);
  const oy = Math.round(dy);
  const [r, g, b, alpha] = rgba;
  for (let y = 0; y < h; y++) {
    const sy = y - oy;
    if (sy < 0 || sy >= h) continue;
    for (let x = 0; x < w; x++) {
      const sx = x - ox;
      if (sx < 0 || sx >= w) continue;
      const a = (d[(sy * w + sx) * 4 + 3]! / 255) * alpha;
      const i = (y * w + x) * 4;
      shadow[i] = r * a;
      shadow[i + 1] = g * a;
      shadow[i + 2] = b * a;
      shadow[i + 3] = a * 255;
    }
  }
  if (blur > 0) blurPremultipliedInPlace(shadow, keptFloats(1, d.length), w, h, blur / 2);
  const blurred = shadow;
  const top = toPremultiplied(d, 2);
  for (let i = 0; i < d.length; i += 4) {
    const ta = top[i + 3]! / 255;
    for (let c = 0; c < 4; c++) top[i + c] = top[i + c]! + blurred[i + c]! * (1 - ta);
  }
  fromPremultiplied(top, d);
}
