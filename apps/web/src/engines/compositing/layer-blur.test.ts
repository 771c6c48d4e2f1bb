import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CopiedLayout } from '@/engines/effects/frame-bytes';
import { LayerBlur } from './layer-blur';

class PlainImageData {
  readonly data: Uint8ClampedArray;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    this.data = new Uint8ClampedArray(width * height * 4);
  }
}

describe('the blur of a layer read back as the engine copies it', () => {
  beforeEach(() => vi.stubGlobal('ImageData', PlainImageData));
  afterEach(() => vi.unstubAllGlobals());

  // One orange pixel, half transparent, in the middle of 9 × 9, as each byte order and colour carries it.
  const orange: [number, number, number] = [240, 120, 0];
  it.each([
    ['straight RGBA (getImageData)', null, [...orange, 128]],
    ['BGRA, straight (WebKitGTK)', { order: 'BGRA', premultiplied: false }, [orange[2], orange[1], orange[0], 128]],
    ['RGBA, premultiplied', { order: 'RGBA', premultiplied: true }, [...orange.map((v) => Math.round((v * 128) / 255)), 128]],
  ] as const)('%s: the colour stays, the alpha spreads and its sum stays', (_name, layout, bytes) => {
    const blur = new LayerBlur();
    const image = blur.pixels(9, 9);
    image.data.set(bytes as readonly number[], (4 * 9 + 4) * 4);
    blur.blur(image, 1.5, layout as CopiedLayout | null);
    const d = image.data;
    let alpha = 0;
    for (let i = 3; i < d.length; i += 4) alpha += d[i]!;
    expect(Math.abs(alpha - 128)).toBeLessThanOrEqual(12);
    const centre = (4 * 9 + 4) * 4;
    const corner = (3 * 9 + 3) * 4;
    expect(d[centre + 3]!).toBeLessThan(128);
    expect(d[corner + 3]!).toBeGreaterThan(0);
    // Straight RGBA out, the colour of the pixel wherever it went.
    for (const at of [centre, corner]) expect([d[at]!, d[at + 1]!, d[at + 2]!].map((v, c) => Math.abs(v - orange[c]!) <= 3)).toEqual([true, true, true]);
    // Its kept buffers stay from frame to frame at one size.
    expect(blur.pixels(9, 9)).toBe(image);
  });
});
