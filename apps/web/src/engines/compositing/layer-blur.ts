/**
 * The blur of a layer where the 2D canvas has no working `filter` (WebKitGTK): the layer drawn
 * sharp on a kept canvas, its pixels read into a kept buffer, blurred there by three box passes
 * each way (close to a Gaussian of the given sigma; pixels outside the frame count as transparent)
 * on kept float buffers, and put back. Nothing is allocated per frame at one size.
 *
 * The pixels are read with `VideoFrame.copyTo`, which fills a buffer of the caller's; `getImageData`
 * makes a new frame-sized buffer each time, whose first writes are what a frame costs on these
 * machines. A canvas's frame comes in the engine's own byte order (WebKitGTK gives BGRA whatever
 * format is asked for), so the order and whether the colour is premultiplied are learnt once on a
 * known picture; where neither order fits, `getImageData` is the fallback.
 */

import { canvasCopyKind } from '@/engines/effects/frame-bytes';
import { boxPass, boxSizes } from '@/engines/effects/pixel-passes';

/** How `VideoFrame.copyTo` of a canvas lays out its bytes, or null where it gives no usable copy. */
export interface CopiedLayout {
  order: 'RGBA' | 'BGRA';
  premultiplied: boolean;
}

/** The layout of a canvas's bytes through `VideoFrame.copyTo` (learnt once per page), or null where it gives no usable copy. */
export async function canvasCopyLayout(): Promise<CopiedLayout | null> {
  const kind = await canvasCopyKind();
  return kind.colour === null ? null : { order: kind.blueFirst ? 'BGRA' : 'RGBA', premultiplied: kind.colour === 'premultiplied' };
}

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
    if (sigma > 0) {
      for (const size of boxSizes(sigma)) {
        const r = (size - 1) / 2;
        boxPass(p, this.spare, w, h, r, true);
        boxPass(this.spare, p, w, h, r, false);
      }
    }
    for (let i = 0; i < n; i += 4) {
      const a = p[i + 3]!;
      const k = a > 0 ? 255 / a : 0;
      d[i] = p[i]! * k;
      d[i + 1] = p[i + 1]! * k;
      d[i + 2] = p[i + 2]! * k;
      d[i + 3] = a;
    }
  }
}
