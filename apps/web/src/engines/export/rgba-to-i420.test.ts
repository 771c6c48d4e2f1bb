import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { i420Bytes, instantiateI420Kernel } from '@/engines/media/yuv-kernel';
import { rgbaToI420 } from './rgba-to-i420';

function randomPixels(bytes: number, seed: number): Uint8Array {
  const out = new Uint8Array(bytes);
  let state = seed;
  for (let i = 0; i < bytes; i++) out[i] = (state = (state * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
}

describe('RGBA to I420', () => {
  // The module is proved against the formula natively (yuv_test.cpp); the script must match it byte
  // for byte wherever it stands in, at sizes with an odd last column or row and past the module's
  // eight pixels at a time.
  it.each([
    [1, 1],
    [7, 3],
    [33, 17],
    [64, 36],
  ])('the script gives the module\'s bytes at %i×%i, either channel order, in both builds', async (w, h) => {
    for (const file of ['yuv.wasm', 'yuv-simd.wasm']) {
      const kernel = await instantiateI420Kernel(await readFile(path.resolve('static/wasm', file)));
      for (const blueFirst of [false, true]) {
        const pixels = randomPixels(w * h * 4, w * 31 + h + (blueFirst ? 7 : 0));
        const buffers = kernel.reserve(w, h);
        buffers.rgba.set(pixels);
        kernel.convert(blueFirst);
        const script = new Uint8Array(i420Bytes(w, h));
        rgbaToI420(pixels, blueFirst, w, h, script);
        expect(Buffer.from(buffers.i420).equals(Buffer.from(script)), `${file}, ${blueFirst ? 'BGRA' : 'RGBA'}`).toBe(true);
      }
    }
  });

  it('a larger frame after a small one grows the module\'s memory and converts there as the script does', async () => {
    const kernel = await instantiateI420Kernel(await readFile(path.resolve('static/wasm', 'yuv-simd.wasm')));
    kernel.reserve(5, 3);
    const [w, h] = [3000, 2000];
    const big = kernel.reserve(w, h);
    expect([big.rgba.length, big.i420.length]).toEqual([w * h * 4, i420Bytes(w, h)]);
    const pixels = randomPixels(w * h * 4, 3);
    big.rgba.set(pixels);
    kernel.convert(false);
    const script = new Uint8Array(i420Bytes(w, h));
    rgbaToI420(pixels, false, w, h, script);
    expect(Buffer.from(big.i420).equals(Buffer.from(script))).toBe(true);
    expect(kernel.reserve(w, h)).toBe(big);
  });
});
