import { describe, expect, it } from 'vitest';
import { heuristicMask, refineMaskEdges, thresholdAlpha } from './mask-kernels';

/** A w × h mask whose alpha is `at(x, y)`. */
function mask(w: number, h: number, at: (x: number, y: number) => number): Uint8ClampedArray {
  const m = new Uint8ClampedArray(w * h * 4).fill(255);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) m[(y * w + x) * 4 + 3] = at(x, y);
  return m;
}
const alphaAt = (m: Uint8ClampedArray, w: number, x: number, y: number) => m[(y * w + x) * 4 + 3];

describe('mask refinement', () => {
  it.each([
    [64, 32],
    [192, 224],
    [128, 129],
  ])('a partial pixel whose 5 × 5 mean is %i becomes %i', (mean, refined) => {
    const m = mask(7, 7, () => mean);
    refineMaskEdges(m, 7, 7);
    expect(alphaAt(m, 7, 3, 3)).toBe(refined);
  });

  it('keeps clear and solid pixels and the 2-pixel border', () => {
    const m = mask(7, 7, (x) => (x === 3 ? 0 : x === 4 ? 255 : 100));
    refineMaskEdges(m, 7, 7);
    expect(alphaAt(m, 7, 3, 3)).toBe(0);
    expect(alphaAt(m, 7, 4, 3)).toBe(255);
    expect(alphaAt(m, 7, 1, 3)).toBe(100);
    expect(alphaAt(m, 7, 3, 6)).toBe(0);
  });
});

describe('detection threshold', () => {
  it.each([
    [0.5, 64, 32],
    [0.5, 200, 255],
    [0.5, 128, 255],
    [0.7, 0, 0],
    [0, 10, 255],
  ])('at %f an alpha of %i becomes %i', (threshold, alpha, out) => expect(thresholdAlpha(alpha, threshold)).toBe(out));
});

describe('basic mask', () => {
  it('gives pure white and grey no weight, a mid-bright saturated area full weight; edge blur spares the outer pixels', () => {
    const w = 12;
    const h = 12;
    const pixels = new Uint8ClampedArray(w * h * 4);
    // Left third white, middle third grey, right third a saturated orange.
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) pixels.set(x < 4 ? [255, 255, 255, 255] : x < 8 ? [128, 128, 128, 255] : [220, 120, 40, 255], (y * w + x) * 4);
    const out = new Uint8ClampedArray(w * h * 4);
    heuristicMask(pixels, w, h, 0, out);
    expect(out[(5 * w + 1) * 4]).toBe(0);
    expect(out[(5 * w + 5) * 4]).toBe(0);
    expect(out[(5 * w + 10) * 4]).toBe(255);
    expect(out[(5 * w + 10) * 4 + 3]).toBe(255);

    const blurred = new Uint8ClampedArray(w * h * 4);
    heuristicMask(pixels, w, h, 3, blurred);
    for (const x of [9, 10, 11]) expect(blurred[(5 * w + x) * 4], `x ${x}`).toBe(out[(5 * w + x) * 4]);
    const edge = blurred[(5 * w + 8) * 4]!;
    expect(edge).toBeGreaterThan(0);
    expect(edge).toBeLessThan(255);
  });
});
