import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { instantiateUpscaleModule, type UpscaleKernel } from './upscale-kernel';
import { upscaleScript } from './upscale-script';
import { upscalePicture } from '../../../tests/fixtures/upscale-picture';

const picture = (w: number, h: number) => upscalePicture(w, h);

describe('upscaling kernel', () => {
  const kernels: Record<string, UpscaleKernel> = {};
  beforeAll(async () => {
    kernels.scalar = await instantiateUpscaleModule(await readFile(path.resolve('static/wasm/upscale.wasm')));
    kernels.simd = await instantiateUpscaleModule(await readFile(path.resolve('static/wasm/upscale-simd.wasm')));
  });

  const cases = [
    { sw: 24, sh: 16, dw: 61, dh: 37, quality: 'fast', sharpening: 0 },
    { sw: 24, sh: 16, dw: 61, dh: 37, quality: 'balanced', sharpening: 0 },
    { sw: 24, sh: 16, dw: 48, dh: 32, quality: 'quality', sharpening: 0.7 },
    { sw: 24, sh: 16, dw: 24, dh: 27, quality: 'quality', sharpening: 0.3 },
    { sw: 24, sh: 16, dw: 40, dh: 9, quality: 'sharp', sharpening: 1 },
  ];

  it.each(cases)('gives the script reference pixels: $sw×$sh to $dw×$dh "$quality"', ({ sw, sh, dw, dh, quality, sharpening }) => {
    const src = picture(sw, sh);
    const want = upscaleScript(src, sw, sh, dw, dh, quality, sharpening)!;
    for (const [name, kernel] of Object.entries(kernels)) {
      const out = new Uint8ClampedArray(dw * dh * 4);
      expect(kernel.upscale(src, sw, sh, out, dw, dh, quality, sharpening), name).toBe(true);
      const differing = out.reduce((n, v, i) => n + (v !== want[i] ? 1 : 0), 0);
      expect({ name, differing }).toEqual({ name, differing: 0 });
    }
  });

  it('leaves a picture that is not smaller than the target alone, and grows its memory for a larger one', () => {
    const kernel = kernels.scalar!;
    const out = new Uint8ClampedArray(16 * 4).fill(9);
    expect(kernel.upscale(picture(8, 8), 8, 8, out, 4, 4, 'balanced', 0)).toBe(false);
    expect(upscaleScript(picture(8, 8), 8, 8, 8, 8, 'balanced', 0)).toBeNull();
    expect(out.every((v) => v === 9)).toBe(true);
    const big = new Uint8ClampedArray(1280 * 720 * 4);
    expect(kernel.upscale(picture(640, 360), 640, 360, big, 1280, 720, 'fast', 0)).toBe(true);
    expect(big.some((v) => v !== 0)).toBe(true);
  });
});
