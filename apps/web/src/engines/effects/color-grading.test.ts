import { describe, expect, it } from 'vitest';
import { buildCurveLUT, curveTables, gradePixels, hslAdjust, rgbToHsl, waveformOf } from './color-grading';
import { applyLut3d } from './pixel-kernels';
import { filterOps, isChainValid } from './filter-stage';
import { chromaticAberration, sharpen } from './pixel-passes';

const identityLut = (size: number) => {
  const data = new Uint8Array(size ** 3 * 3);
  for (let b = 0; b < size; b++)
    for (let g = 0; g < size; g++)
      for (let r = 0; r < size; r++) data.set([r, g, b].map((v) => Math.round((v / (size - 1)) * 255)), ((b * size + g) * size + r) * 3);
  return data;
};

const pixels = (...rgba: number[][]) => new Uint8ClampedArray(rgba.flat());

describe('curves', () => {
  it('runs a Catmull-Rom curve through one point and straight lines between two', () => {
    const master = buildCurveLUT([{ x: 0.5, y: 0.75 }]);
    expect([master[0], master[127], master[128], master[255]]).toEqual([0, 191, 192, 255]);
    const red = buildCurveLUT([
      { x: 0, y: 0.2 },
      { x: 1, y: 0.8 },
    ]);
    expect([red[0], red[255]]).toEqual([51, 204]);
    const d = pixels([0, 0, 0, 255], [255, 255, 255, 255]);
    const tables = curveTables({ rgb: [], red: [{ x: 0, y: 0.2 }, { x: 1, y: 0.8 }], green: [], blue: [] });
    gradePixels(d, { curves: { rgb: [], red: [{ x: 0, y: 0.2 }, { x: 1, y: 0.8 }], green: [], blue: [] } });
    expect([...d]).toEqual([51, 0, 0, 255, 204, 255, 255, 255]);
    expect(tables).toHaveLength(1024);
  });
});

describe('look-up tables and HSL', () => {
  it('gives the image back for an identity table and for intensity 0', () => {
    const input = pixels([10, 200, 37, 255], [255, 0, 128, 90]);
    const same = input.slice();
    applyLut3d(same, identityLut(2), 2, 1);
    expect([...same]).toEqual([...input]);
    const inverted = identityLut(3).map((v) => 255 - v);
    const zero = input.slice();
    applyLut3d(zero, inverted, 3, 0);
    expect([...zero]).toEqual([...input]);
    applyLut3d(zero, inverted, 3, 1);
    expect([...zero.slice(0, 3)]).toEqual([245, 55, 218]);
  });

  it('turns red into cyan with hue[0] = 180 and leaves green alone', () => {
    const d = pixels([255, 0, 0, 255], [0, 255, 0, 255]);
    hslAdjust(d, { hue: [180, 0, 0, 0, 0, 0, 0, 0], saturation: Array(8).fill(0), luminance: Array(8).fill(0) });
    expect([...d]).toEqual([0, 255, 255, 255, 0, 255, 0, 255]);
    expect(rgbToHsl(0.5, 0.5, 0.5)).toEqual([0, 0, 0.5]);
  });

  it('counts a uniform column of 1080 rows as 255 in the waveform', () => {
    const d = new Uint8ClampedArray(1080 * 4).fill(100);
    expect(waveformOf(d, 1).luminance[100]).toBe(255);
  });
});

describe('effect parameters', () => {
  it('reads 0 as a real saturation and contrast factor and voids the chain on a negative one', () => {
    const ops = filterOps([
      { type: 'saturation', params: { value: 0 } },
      { type: 'contrast', params: { value: 0 } },
    ]);
    expect(ops).toEqual([
      { kind: 'saturate', amount: 0 },
      { kind: 'contrast', amount: 0 },
    ]);
    expect(isChainValid(ops)).toBe(true);
    expect(isChainValid(filterOps([{ type: 'saturation', params: { value: -1 } }, { type: 'brightness', params: { value: 10 } }]))).toBe(false);
    expect(isChainValid(filterOps([{ type: 'brightness', params: { value: -150 } }]))).toBe(false);
  });

  it('takes exposure in stops: +1 doubles the light, −1 halves it, 0 leaves it', () => {
    expect(filterOps([1, -1, 0].map((value) => ({ type: 'exposure', params: { value } })))).toEqual([
      { kind: 'brightness', amount: 2 },
      { kind: 'brightness', amount: 0.5 },
      { kind: 'brightness', amount: 1 },
    ]);
  });

  it('leaves a frame 2 px wide alone when sharpening and shifts red and blue on aberration', () => {
    const narrow = new Uint8ClampedArray(2 * 5 * 4).map((_, i) => (i * 37) % 256);
    const before = narrow.slice();
    sharpen(narrow, 2, 5, 1);
    expect([...narrow]).toEqual([...before]);
    const row = new Uint8ClampedArray(8 * 4);
    for (let x = 0; x < 8; x++) row.set([x * 10, 1, x * 20, 255], x * 4);
    chromaticAberration(row, 8, 1, 3);
    expect(Array.from({ length: 8 }, (_, x) => [row[x * 4], row[x * 4 + 2]])).toEqual([
      [30, 0], [40, 0], [50, 0], [60, 0], [70, 20], [70, 40], [70, 60], [70, 80],
    ]);
  });
});
