/**
 * The blur of a layer where the 2D canvas has no working `filter` (WebKitGTK): the layer drawn
 * sharp on a kept canvas, its pixels read into a kept buffer, blurred there by three box passes
 * each way (close to a Gaussian of the given sigma; pixels outside the frame count as transparent)
 * on kept float buffers, and put back. Nothing is allocated per frame at one size.
 *
 * The pixels are read with `VideoFrame.copyTo`, which fills a buffer of the caller's; `getImageData`
 * makes a new frame-sized buffer each time, whose first writes are what a frame costs on these
 * machines. A canvas's frame comes in the engine's own byte order and colour (`canvasCopyLayout`),
 * which the blur takes as they come; where the copy is unusable, `getImageData` is the fallback.
 */

import { blurPremultipliedInPlace, fromPremultiplied } from '@/engines/effects/pixel-passes';
import type { CopiedLayout } from '@/engines/effects/frame-bytes';

/** The kept buffers of one size: the pixels as read and put back, and two float planes. */
export class LayerBlur {
  private image: ImageData | null = null;
  private work = new Float32Array(0);
  private spare = new Float32Array(0);

  /** The kept pixels of W × H, read into and put back from. */
  pixels(width: number, height: number): ImageData {
    if (!this.image || this.image.width !== width || this.image.height !== height) {
      this.image = new ImageData(width, height);
      this.work = new Float32Array(width * height * 4);
      this.spare = new Float32Array(width * height * 4);
    }
    return this.image;
  }

  /**
   * Blurs `image` in place by `sigma` pixels; its bytes come as `layout` says (straight RGBA when
   * none) and leave as straight RGBA, ready for `putImageData`.
   */
  blur(image: ImageData, sigma: number, layout: CopiedLayout | null = null): void {
    const { width: w, height: h, data: d } = image;
    const n = w * h * 4;
    if (this.work.length !== n) {
      this.work = new Float32Array(n);
      this.spare = new Float32Array(n);
    }
    const p = this.work;
    const swap = layout?.order === 'BGRA';
    const premultiplied = layout?.premultiplied === true;
    for (let i = 0; i < n; i += 4) {
      const a = d[i + 3]!;
      const k = premultiplied ? 1 : a / 255;
      const r = swap ? d[i + 2]! : d[i]!;
      const b = swap ? d[i]! : d[i + 2]!;
      p[i] = r * k;
      p[i + 1] = d[i + 1]! * k;
      p[i + 2] = b * k;
      p[i + 3] = a;
    }
    if (sigma > 0) blurPremultipliedInPlace(p, this.spare, w, h, sigma);
    fromPremultiplied(p, d);
  }
}
