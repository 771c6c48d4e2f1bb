import { describe, expect, it } from 'vitest';
import { yuvToRgba } from './frame-copy';
import { reducedSize, reducePlanesToRgba, scaleFactor } from './frame-scale';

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
