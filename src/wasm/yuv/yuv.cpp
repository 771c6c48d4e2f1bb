// Decoded video planes (8-bit Y′CbCr 4:2:0: I420, I420A, NV12) to RGBA bytes, for engines whose
// `VideoFrame.copyTo` hands out the frame's own planes. The script version (frame-copy.ts,
// `yuvToRgba`) is the reference: the same double arithmetic in the same order, clamped to 0–255 and
// rounded to the nearest byte with ties to even, so both give the same bytes.
#include "wasm_export.hpp"

using u8 = unsigned char;

namespace {

inline u8 to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<u8>(__builtin_rint(v));
}

struct Matrix {
  double yo, ys, rv, bu, gu, gv;
};

inline void pixel(u8* o, double luma, double u, double v, const Matrix& m) {
  const double y = (luma - m.yo) * m.ys;
  o[0] = to_byte(y + m.rv * v);
  o[1] = to_byte(y - m.gu * u - m.gv * v);
  o[2] = to_byte(y + m.bu * u);
}

}  // namespace

// One frame: `src` holds the planes at their offsets and strides (the chroma of NV12 interleaved in
// the second plane; `a_offset` below 0 where there is no alpha plane), `out` width × height × 4.
// The matrix's terms come from the caller, as the script reference makes them.
VX_WASM_EXPORT(vx_yuv_to_rgba)
void vx_yuv_to_rgba(const u8* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, u8* out, double yo, double ys, double rv, double bu, double gu, double gv) {
  const Matrix m{yo, ys, rv, bu, gu, gv};
  for (int row = 0; row < height; ++row) {
    const u8* yr = src + y_offset + row * y_stride;
    const u8* ur = src + u_offset + (row >> 1) * u_stride;
    const u8* vr = nv12 ? ur + 1 : src + v_offset + (row >> 1) * v_stride;
    const u8* ar = a_offset >= 0 ? src + a_offset + row * a_stride : nullptr;
    u8* o = out + static_cast<unsigned long>(row) * width * 4;
    if (nv12) {
      for (int x = 0; x < width; ++x, o += 4) pixel(o, yr[x], ur[(x >> 1) * 2] - 128.0, vr[(x >> 1) * 2] - 128.0, m);
    } else {
      for (int x = 0; x < width; ++x, o += 4) pixel(o, yr[x], ur[x >> 1] - 128.0, vr[x >> 1] - 128.0, m);
    }
    o = out + static_cast<unsigned long>(row) * width * 4;
    if (ar) {
      for (int x = 0; x < width; ++x) o[x * 4 + 3] = ar[x];
    } else {
      for (int x = 0; x < width; ++x) o[x * 4 + 3] = 255;
    }
  }
}
