import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { yuvToRgba } from './frame-copy';
import { reducedSize, reducePlanesToRgba, reducePlanesToRgbaScript, scaleFactor } from './frame-scale';
import { instantiateYuvKernel } from './yuv-kernel';

const BT709 = { matrix: 'bt709' as const, fullRange: false };

/** An I420 frame of w × h (even) from a luma and a chroma function, with its layout. */
function i420(w: number, h: number, luma: (x: number, y: number) => number, chroma: (x: number, y: number) => [number, number]) {
  const cw = w / 2;
  const ch = h / 2;
  const src = new Uint8Array(w * h + 2 * cw * ch);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) src[y * w + x] = luma(x, y);
  for (let y = 0; y < ch; y++)
    for (let x = 0; x < cw; x++) {
      const [u, v] = chroma(x, y);
      src[w * h + y * cw + x] = u;
      src[w * h + cw * ch + y * cw + x] = v;
    }
  const layout = [
    { offset: 0, stride: w },
    { offset: w * h, stride: cw },
    { offset: w * h + cw * ch, stride: cw },
  ];
  return { src, layout };
}

/** The same planes as NV12 (chroma interleaved). */
function asNv12(w: number, h: number, frame: ReturnType<typeof i420>) {
  const cw = w / 2;
  const ch = h / 2;
  const src = new Uint8Array(w * h + 2 * cw * ch);
  src.set(frame.src.subarray(0, w * h));
  for (let i = 0; i < cw * ch; i++) {
    src[w * h + 2 * i] = frame.src[w * h + i]!;
    src[w * h + 2 * i + 1] = frame.src[w * h + cw * ch + i]!;
  }
  return { src, layout: [{ offset: 0, stride: w }, { offset: w * h, stride: w }] };
}

describe('frames reduced to about the size they are drawn', () => {
  it.each([
    ['a 1080p inset at 0.4: halved', 1920, 1080, 768, 432, 2, { width: 960, height: 540 }],
    ['at a quarter', 1920, 1080, 480, 270, 4, { width: 480, height: 270 }],
    ['drawn at more than half its size: not reduced', 1920, 1080, 1000, 563, null, null],
    ['drawn larger: not reduced', 640, 360, 1280, 720, null, null],
    ['the larger share decides (a picture squeezed one way)', 1920, 1080, 200, 540, 2, { width: 960, height: 540 }],
  ])('%s', (_name, w, h, dw, dh, k, size) => {
    expect(scaleFactor(w, h, dw, dh)).toBe(k);
    if (k) expect(reducedSize(w, h, k)).toEqual(size);
  });

  it('gives the full-size conversion averaged over each block, for I420 and NV12 alike', () => {
    const [w, h] = [64, 36];
    const frame = i420(
      w,
      h,
      (x, y) => 50 + x + y + ((x + y) % 2) * 9,
      (x, y) => [118 + (x >> 2), 138 - (y >> 2)],
    );
    const full = new Uint8ClampedArray(w * h * 4);
    yuvToRgba(frame.src, frame.layout, 'I420', BT709, w, h, full);
    for (const k of [2, 3]) {
      const { width: ow, height: oh } = reducedSize(w, h, k);
      const reduced = new Uint8ClampedArray(ow * oh * 4);
      reducePlanesToRgba(frame.src, frame.layout, 'I420', BT709, w, h, k, reduced);
      let worst = 0;
      for (let oy = 0; oy < oh; oy++)
        for (let ox = 0; ox < ow; ox++)
          for (let c = 0; c < 3; c++) {
            let sum = 0;
            for (let j = 0; j < k; j++) for (let i = 0; i < k; i++) sum += full[((oy * k + j) * w + ox * k + i) * 4 + c]!;
            worst = Math.max(worst, Math.abs(sum / (k * k) - reduced[(oy * ow + ox) * 4 + c]!));
          }
      // At k = 2 each block has one chroma sample, as in the full conversion; at 3 the centre's.
      expect({ k, close: worst < (k === 2 ? 1.5 : 6) }).toEqual({ k, close: true });
      expect(reduced.filter((_, i) => i % 4 === 3).every((a) => a === 255)).toBe(true);
      const nv12 = asNv12(w, h, frame);
      const fromNv12 = new Uint8ClampedArray(ow * oh * 4);
      reducePlanesToRgba(nv12.src, nv12.layout, 'NV12', BT709, w, h, k, fromNv12);
      expect(fromNv12).toEqual(reduced);
    }
  });

  it('keeps a flat colour exactly as the full-size conversion gives it, clamped levels too', () => {
    for (const [y, u, v] of [[150, 90, 170], [235, 240, 240], [16, 16, 16]] as const) {
      const frame = i420(32, 18, () => y, () => [u, v]);
      const full = new Uint8ClampedArray(32 * 18 * 4);
      yuvToRgba(frame.src, frame.layout, 'I420', BT709, 32, 18, full);
      const reduced = new Uint8ClampedArray(16 * 9 * 4);
      reducePlanesToRgba(frame.src, frame.layout, 'I420', BT709, 32, 18, 2, reduced);
      for (let i = 0; i < reduced.length; i += 4) expect([...reduced.subarray(i, i + 4)]).toEqual([...full.subarray(0, 4)]);
    }
  });
});

describe('the WebAssembly reduction', () => {
  afterEach(() => vi.unstubAllGlobals());

  /** Random planes of a w × h frame with padded strides, as I420 or NV12. */
  function randomPlanes(nv12: boolean, w: number, h: number, seed: number) {
    let state = seed;
    const next = () => ((state = (state * 1103515245 + 12345) >>> 0) >>> 24) & 255;
    const cw = (w + 1) >> 1;
    const ch = (h + 1) >> 1;
    const yStride = w + 5;
    const cStride = nv12 ? cw * 2 + 3 : cw + 1;
    const layout = nv12 ? [{ offset: 0, stride: yStride }, { offset: yStride * h, stride: cStride }] : [{ offset: 0, stride: yStride }, { offset: yStride * h, stride: cStride }, { offset: yStride * h + cStride * ch, stride: cStride }];
    const src = new Uint8Array(yStride * h + cStride * ch * (nv12 ? 1 : 2));
    for (let i = 0; i < src.length; i++) src[i] = next();
    return { src, layout };
  }

  // Widths past the eight pixels a step takes at k = 2 with a remainder, odd source sizes, both
  // ranges and matrices; the luma noise puts block means on both sides of every rounding.
  it.each([
    ['I420', 'bt709', false],
    ['I420', 'smpte170m', true],
    ['NV12', 'bt709', true],
    ['NV12', 'bt470bg', false],
  ] as const)('gives the script\'s bytes for %s, matrix %s, full range %s, at k = 2, 3, 4 and 16, in both builds', async (format, matrix, fullRange) => {
    for (const file of ['yuv.wasm', 'yuv-simd.wasm']) {
      const kernel = await instantiateYuvKernel(await readFile(path.resolve('static/wasm', file)));
      for (const [w, h, k] of [[37, 9, 2], [64, 36, 2], [35, 20, 3], [64, 36, 4], [40, 33, 16]] as const) {
        const { src, layout } = randomPlanes(format === 'NV12', w, h, w * 7 + h + k);
        const { width, height } = reducedSize(w, h, k);
        const script = new Uint8ClampedArray(width * height * 4);
        const wasm = new Uint8ClampedArray(width * height * 4);
        reducePlanesToRgbaScript(src, layout, format, { matrix, fullRange }, w, h, k, script);
        kernel.reduce(src, layout, format, { matrix, fullRange }, w, h, k, wasm);
        expect(Buffer.from(wasm).equals(Buffer.from(script)), `${file} at ${w}×${h} by ${k}`).toBe(true);
      }
    }
  });

  it('leaves its pictures in images over its memory, kept from frame to frame and made anew once the memory has grown', async () => {
    vi.stubGlobal(
      'ImageData',
      class {
        constructor(
          readonly data: Uint8ClampedArray,
          readonly width: number,
          readonly height: number,
        ) {}
      },
    );
    const kernel = await instantiateYuvKernel(await readFile(path.resolve('static/wasm/yuv-simd.wasm')));
    const colour = { matrix: 'bt709', fullRange: false } as const;
    const small = randomPlanes(false, 64, 36, 1);
    const copied = new Uint8ClampedArray(32 * 18 * 4);
    kernel.reduce(small.src, small.layout, 'I420', colour, 64, 36, 2, copied);
    const image = kernel.reduceToImage(small.src, small.layout, 'I420', colour, 64, 36, 2);
    expect([image.width, image.height, Buffer.from(image.data).equals(Buffer.from(copied))]).toEqual([32, 18, true]);
    expect(kernel.reduceToImage(small.src, small.layout, 'I420', colour, 64, 36, 2)).toBe(image);
    // A frame larger than the memory holds grows it: the earlier image's buffer is gone, a new one comes.
    const large = randomPlanes(false, 2560, 2048, 2);
    const whole = kernel.convertToImage(large.src, large.layout, 'I420', colour, 2560, 2048);
    const script = new Uint8ClampedArray(2560 * 2048 * 4);
    yuvToRgba(large.src, large.layout, 'I420', colour, 2560, 2048, script);
    expect(Buffer.from(whole.data).equals(Buffer.from(script))).toBe(true);
    const again = kernel.reduceToImage(small.src, small.layout, 'I420', colour, 64, 36, 2);
    expect(again === image).toBe(false);
    expect(Buffer.from(again.data).equals(Buffer.from(copied))).toBe(true);
  });
});
