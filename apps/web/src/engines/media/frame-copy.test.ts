import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { yuvToRgba } from './frame-copy';
import { instantiateYuvKernel, type YuvFormat } from './yuv-kernel';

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

describe('the WebAssembly conversion', () => {
  /** Planes of a w × h frame of random bytes in the format's layout, with padded strides. */
  function randomFrame(format: YuvFormat, w: number, h: number, seed: number) {
    let state = seed;
    const next = () => ((state = (state * 1103515245 + 12345) >>> 0) >>> 24) & 255;
    const cw = (w + 1) >> 1;
    const ch = (h + 1) >> 1;
    const yStride = w + 3;
    const layout: PlaneLayout[] = [{ offset: 0, stride: yStride }];
    let end = yStride * h;
    if (format === 'NV12') {
      layout.push({ offset: end, stride: cw * 2 + 1 });
      end += (cw * 2 + 1) * ch;
    } else {
      for (let p = 0; p < 2; p++) {
        layout.push({ offset: end, stride: cw + 2 });
        end += (cw + 2) * ch;
      }
      if (format === 'I420A') {
        layout.push({ offset: end, stride: w + 1 });
        end += (w + 1) * h;
      }
    }
    const data = new Uint8Array(end);
    for (let i = 0; i < end; i++) data[i] = next();
    return { data, layout };
  }

  it.each([
    ['I420', 'bt709', false],
    ['I420', 'smpte170m', true],
    ['NV12', 'bt709', true],
    ['NV12', 'bt470bg', false],
    ['I420A', 'bt709', false],
  ] as const)('gives the script\'s bytes for %s, matrix %s, full range %s, at odd sizes, in both builds', async (format, matrix, fullRange) => {
    for (const file of ['yuv.wasm', 'yuv-simd.wasm']) {
      const kernel = await instantiateYuvKernel(await readFile(path.resolve('static/wasm', file)));
      for (const [w, h] of [[33, 17], [64, 36]] as const) {
        const { data, layout } = randomFrame(format, w, h, w * 31 + h);
        const script = new Uint8ClampedArray(w * h * 4);
        const wasm = new Uint8ClampedArray(w * h * 4);
        yuvToRgba(data, layout, format, { matrix, fullRange }, w, h, script);
        kernel.convert(data, layout, format, { matrix, fullRange }, w, h, wasm);
        expect(Buffer.from(wasm).equals(Buffer.from(script)), `${file} at ${w}×${h}`).toBe(true);
      }
    }
  });
});
