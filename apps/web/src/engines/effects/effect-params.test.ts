// The script passes' reading of sharpen's amount and radius, vignette's amount, grain's size and the
// aberration's angle.
import { describe, expect, it } from 'vitest';
import { getDefaultEffectParams } from '@/project/effect-defaults';
import { aberrationShift, chromaticAberration, grain, grainArgs, sharpen, sharpenAmount, sharpenRadius, vignette, vignetteArgs } from './pixel-passes';

/** A w × h frame of one grey with the red of some pixels set. */
function frame(w: number, h: number, grey: number, reds: Record<string, number> = {}): Uint8ClampedArray {
  const d = new Uint8ClampedArray(w * h * 4).fill(grey);
  for (const [at, v] of Object.entries(reds)) {
    const [x, y] = at.split(',').map(Number);
    d[(y! * w + x!) * 4] = v;
  }
  return d;
}

describe('sharpen and vignette amounts', () => {
  /** A textured frame, each pass run on it with the effect's parameters as read. */
  const textured = () => Uint8ClampedArray.from({ length: 24 * 16 * 4 }, (_, i) => (i % 4 === 3 ? 255 : (i * 37) % 251));
  const passes = {
    sharpen: (d: Uint8ClampedArray, p: Record<string, unknown>) => sharpen(d, 24, 16, sharpenAmount(p), sharpenRadius(p)),
    vignette: (d: Uint8ClampedArray, p: Record<string, unknown>) => vignette(d, 24, 16, ...vignetteArgs(p)),
  };
  /** Each pass at half strength, its other settings the defaults. */
  const halfStrength = {
    sharpen: (d: Uint8ClampedArray) => sharpen(d, 24, 16, 0.5, 1),
    vignette: (d: Uint8ClampedArray) => vignette(d, 24, 16, 0.5, 0.5, 0.3),
  };

  it.each(Object.keys(passes) as Array<keyof typeof passes>)('a fresh %s (its amount 0) leaves the frame as it is; 50 is half strength, as is a missing amount', (type) => {
    const run = (p: Record<string, unknown>) => {
      const d = textured();
      passes[type](d, p);
      return d;
    };
    expect(run(getDefaultEffectParams(type))).toEqual(textured());
    const half = textured();
    halfStrength[type](half);
    expect(half).not.toEqual(textured());
    expect(run({ ...getDefaultEffectParams(type), amount: 50 })).toEqual(half);
    const { amount: _amount, ...missing } = getDefaultEffectParams(type);
    expect(run(missing)).toEqual(half);
  });
});

describe('sharpen radius', () => {
  // The centre (3, 2) is 120, its four neighbours 100, and one pixel two to its right 200: the
  // same fixture as the kernels' native test, so the script and the kernels hold the same numbers.
  it.each([
    [1, 5 * 120 - 400],
    [2, 150],
    [1.5, 167],
    [0.5, 3 * 120 - 2 * 100],
  ])('radius %s gives the centre %s', (radius, expected) => {
    const d = frame(7, 5, 100, { '3,2': 120, '5,2': 200 });
    sharpen(d, 7, 5, 1, radius);
    expect(d[(2 * 7 + 3) * 4]).toBe(expected);
  });

  it('takes samples past the edge from the edge and leaves the border alone', () => {
    const w = 4;
    const h = 3;
    const d = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) d[(y * w + x) * 4 + 1] = 10 * x + 50 * y;
    const before = d.slice();
    sharpen(d, w, h, 0.25, 3);
    const sum = 50 * 3 + 70 + 80 * 2 + 10 * 3 + 110 * 3;
    expect(d[(1 * w + 1) * 4 + 1]).toBe(Math.round(2 * 60 - sum / 12));
    for (const x of [0, 1, 2, 3]) expect(d[x * 4 + 1]).toBe(before[x * 4 + 1]);
  });

  it('reads a missing or zero radius as 1 and keeps it within 0.1..10', () => {
    expect([{}, { radius: 0 }, { radius: 30 }, { radius: 0.01 }, { radius: 2.5 }].map(sharpenRadius)).toEqual([1, 1, 10, 0.1, 2.5]);
  });
});

/** Pearson correlation of each pixel's red with its right-hand neighbour's. */
function neighbourCorrelation(d: Uint8ClampedArray, w: number, h: number): number {
  const a: number[] = [];
  const b: number[] = [];
  for (let y = 0; y < h; y++)
    for (let x = 0; x + 1 < w; x++) {
      a.push(d[(y * w + x) * 4]!);
      b.push(d[(y * w + x + 1) * 4]!);
    }
  const mean = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
  const [ma, mb] = [mean(a), mean(b)];
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < a.length; i++) {
    num += (a[i]! - ma) * (b[i]! - mb);
    da += (a[i]! - ma) ** 2;
    db += (b[i]! - mb) ** 2;
  }
  return num / Math.sqrt(da * db);
}

const spread = (d: Uint8ClampedArray) => {
  const reds = Array.from({ length: d.length / 4 }, (_, i) => d[i * 4]!);
  const m = reds.reduce((s, v) => s + v, 0) / reds.length;
  return Math.sqrt(reds.reduce((s, v) => s + (v - m) ** 2, 0) / reds.length);
};

describe('grain size', () => {
  const W = 96;
  const H = 64;
  const grained = (size: number) => {
    let seed = 11;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const d = frame(W, H, 128);
    grain(d, 100, random, W, H, size);
    return d;
  };

  it('makes coarser grain at a larger size, at about the same strength', () => {
    const [one, four] = [grained(1), grained(4)];
    expect(neighbourCorrelation(one, W, H)).toBeLessThan(0.15);
    expect(neighbourCorrelation(four, W, H)).toBeGreaterThan(0.7);
    expect(spread(four) / spread(one)).toBeGreaterThan(0.8);
    expect(spread(four) / spread(one)).toBeLessThan(1.25);
  });

  it('adds the same noise to red, green and blue, and weakens grains finer than a pixel', () => {
    const d = grained(3);
    for (let i = 0; i < d.length; i += 4) expect([d[i + 1], d[i + 2]]).toEqual([d[i], d[i]]);
    expect(spread(grained(0.5)) / spread(grained(1))).toBeCloseTo(0.5, 1);
  });

  it('reads the amount and size with their fallbacks and bounds', () => {
    expect([{}, { amount: 40, size: 0 }, { size: 9 }, { size: 0.2 }].map(grainArgs)).toEqual([
      [0.1, 1],
      [40, 1],
      [0.1, 5],
      [0.1, 0.5],
    ]);
  });
});

describe('chromatic aberration angle', () => {
  it.each([
    [5, 0, [3, 0]],
    [5, 90, [0, 3]],
    [5, 180, [-3, 0]],
    [5, 270, [0, -3]],
    [6, 45, [2, 2]],
    [0.5, 90, [0, 0]],
    [-6, 0, [0, 0]],
  ])('amount %s at %s° shifts red by %j', (amount, angle, shift) => {
    expect(aberrationShift({ amount, angle })).toEqual(shift);
  });

  it('moves red from below and blue from above at 90°, clamped at the edges', () => {
    const w = 2;
    const h = 6;
    const d = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) d.set([y * 10, 77, y * 20, 255], (y * w + x) * 4);
    chromaticAberration(d, w, h, ...aberrationShift({ amount: 4, angle: 90 }));
    const column = (c: number) => Array.from({ length: h }, (_, y) => d[(y * w + 1) * 4 + c]);
    expect(column(0)).toEqual([20, 30, 40, 50, 50, 50]);
    expect(column(2)).toEqual([0, 0, 0, 20, 40, 60]);
    expect(column(1)).toEqual(Array(h).fill(77));
  });
});
