/**
 * RGBA to I420 in script, where the module cannot load: the same bytes as `vx_rgba_to_i420`
 * (src/wasm/yuv), BT.709 at limited range.
 */
/** What the planes hold, and what the exported file is tagged with: BT.709 at limited range. */
export const I420_COLOUR_SPACE: VideoColorSpaceInit = { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false };

const Y_ROUND = (16 << 8) + 128;
const C_ROUND = (128 << 10) + 512;

/**
 * RGBA (or BGRA, `blueFirst`) bytes of width × height to I420 planes back to back in `out`: the
 * script version of the module's `vx_rgba_to_i420`, giving the same bytes. Luma per pixel, chroma
 * from the sums of each 2 × 2 block (an odd last column or row counted twice), rounded half up.
 */
export function rgbaToI420(src: Uint8Array, blueFirst: boolean, width: number, height: number, out: Uint8Array): void {
  const cw = Math.ceil(width / 2);
  const uAt = width * height;
  const vAt = uAt + cw * Math.ceil(height / 2);
  const ri = blueFirst ? 2 : 0;
  const bi = blueFirst ? 0 : 2;
  const stride = width * 4;
  for (let row = 0; row < height; row += 2) {
    const second = row + 1 < height;
    const r0 = row * stride;
    const r1 = second ? r0 + stride : r0;
    const y0 = row * width;
    const c = (row >> 1) * cw;
    for (let x = 0; x < width; x += 2) {
      const x1 = x + 1 < width ? x + 1 : x;
      let rs = 0;
      let gs = 0;
      let bs = 0;
      for (let k = 0; k < 4; k++) {
        const at = (k < 2 ? r0 : r1) + (k & 1 ? x1 : x) * 4;
        const r = src[at + ri]!;
        const g = src[at + 1]!;
        const b = src[at + bi]!;
        rs += r;
        gs += g;
        bs += b;
        if (k < 2 || second) out[y0 + (k < 2 ? 0 : width) + (k & 1 ? x1 : x)] = (47 * r + 157 * g + 16 * b + Y_ROUND) >> 8;
      }
      out[uAt + c + (x >> 1)] = (-26 * rs - 86 * gs + 112 * bs + C_ROUND) >> 10;
      out[vAt + c + (x >> 1)] = (112 * rs - 102 * gs - 10 * bs + C_ROUND) >> 10;
    }
  }
}
