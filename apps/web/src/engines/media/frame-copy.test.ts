import { describe, expect, it } from 'vitest';
import { yuvToRgba } from './frame-copy';

/** A 2x2 frame of one colour as I420 (planar) and NV12 (interleaved chroma) planes. */
function planes(y: number, u: number, v: number) {
  return {
    I420: { data: new Uint8Array([y, y, y, y, u, v]), layout: [{ offset: 0, stride: 2 }, { offset: 4, stride: 1 }, { offset: 5, stride: 1 }] },
    NV12: { data: new Uint8Array([y, y, y, y, u, v]), layout: [{ offset: 0, stride: 2 }, { offset: 4, stride: 2 }] },
  };
}

describe('yuvToRgba', () => {
  it.each([
    // [what, Y, U, V, matrix, full range, expected RGB]
    ['limited-range black', 16, 128, 128, 'bt709', false, [0, 0, 0]],
    ['limited-range white', 235, 128, 128, 'bt709', false, [255, 255, 255]],
    ['BT.709 red', 63, 102, 240, 'bt709', false, [255, 0, 0]],
    ['BT.601 red', 81, 90, 240, 'smpte170m', false, [255, 0, 0]],
    ['full-range mid grey', 128, 128, 128, 'bt709', true, [128, 128, 128]],
  ] as const)('%s', (_name, y, u, v, matrix, fullRange, rgb) => {
    for (const [format, { data, layout }] of Object.entries(planes(y, u, v))) {
      const out = new Uint8ClampedArray(16);
      yuvToRgba(data, layout, format as 'I420' | 'NV12', { matrix, fullRange }, 2, 2, out);
      for (let p = 0; p < 4; p++) {
        [...out.subarray(p * 4, p * 4 + 3)].forEach((c, k) => expect(Math.abs(c - rgb[k]!), `${format} pixel ${p} channel ${k}`).toBeLessThanOrEqual(2));
        expect(out[p * 4 + 3]).toBe(255);
      }
    }
  });
});
