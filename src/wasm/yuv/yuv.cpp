// Decoded video planes (8-bit Y′CbCr 4:2:0: I420, I420A, NV12) to RGBA bytes, for engines whose
// `VideoFrame.copyTo` hands out the frame's own planes. The arithmetic is fixed point, the terms in
// units of 1/65536 (`yuvTerms` in yuv-kernel.ts makes them), so the script version (frame-copy.ts,
// `yuvToRgba`) gives the same bytes: each level is the exact value rounded half up, and clamped.
// Four pixels go at a time in the compiler's generic vectors (WebAssembly SIMD in the SIMD build).
#include "wasm_export.hpp"

using u8 = unsigned char;

namespace {

typedef int i4 __attribute__((vector_size(16)));
typedef unsigned u4 __attribute__((vector_size(16)));
typedef u8 b4 __attribute__((vector_size(4)));

struct Terms {
  int yo, ys, rv, bu, gu, gv;
};

constexpr int kHalf = 1 << 15;

inline int level(int v) {
  v >>= 16;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline void pixel(u8* o, int luma, int u, int v, const Terms& t) {
  const int y = (luma - t.yo) * t.ys + kHalf;
  o[0] = static_cast<u8>(level(y + t.rv * v));
  o[1] = static_cast<u8>(level(y - t.gu * u - t.gv * v));
  o[2] = static_cast<u8>(level(y + t.bu * u));
}

inline i4 isplat(int v) { return i4{v, v, v, v}; }

inline i4 levels(i4 v) {
  v >>= 16;
  v = v & ~(v >> 31);  // below 0: 0
  const i4 over = v > isplat(255);
  return (v & ~over) | (isplat(255) & over);
}

inline i4 load4(const u8* p) {
  b4 b;
  __builtin_memcpy(&b, p, 4);
  return __builtin_convertvector(b, i4);
}

// Four pixels from x (chroma of two pairs, already less 128) into four RGBA words.
inline void pixels4(u8* o, const u8* yr, const u8* ar, i4 u, i4 v, const Terms& t) {
  const i4 y = (load4(yr) - isplat(t.yo)) * isplat(t.ys) + isplat(kHalf);
  const i4 r = levels(y + isplat(t.rv) * v);
  const i4 g = levels(y - isplat(t.gu) * u - isplat(t.gv) * v);
  const i4 b = levels(y + isplat(t.bu) * u);
  const i4 a = ar ? load4(ar) << 24 : isplat(255 << 24);
  const u4 words = (u4)(r | (g << 8) | (b << 16) | a);
  __builtin_memcpy(o, &words, 16);
}

}  // namespace

// One frame: `src` holds the planes at their offsets and strides (the chroma of NV12 interleaved in
// the second plane; `a_offset` below 0 where there is no alpha plane), `out` width × height × 4.
VX_WASM_EXPORT(vx_yuv_to_rgba)
void vx_yuv_to_rgba(const u8* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, u8* out, int yo, int ys, int rv, int bu, int gu, int gv) {
  const Terms t{yo, ys, rv, bu, gu, gv};
  const int whole = width & ~3;
  for (int row = 0; row < height; ++row) {
    const u8* yr = src + y_offset + row * y_stride;
    const u8* ur = src + u_offset + (row >> 1) * u_stride;
    const u8* vr = nv12 ? ur + 1 : src + v_offset + (row >> 1) * v_stride;
    const u8* ar = a_offset >= 0 ? src + a_offset + row * a_stride : nullptr;
    const int step = nv12 ? 2 : 1;  // between one chroma sample and the next
    u8* o = out + static_cast<unsigned long>(row) * width * 4;
    for (int x = 0; x < whole; x += 4) {
      const int c = (x >> 1) * step;
      const int u0 = ur[c] - 128, u1 = ur[c + step] - 128;
      const int v0 = vr[c] - 128, v1 = vr[c + step] - 128;
      pixels4(o + x * 4, yr + x, ar ? ar + x : nullptr, i4{u0, u0, u1, u1}, i4{v0, v0, v1, v1}, t);
    }
    for (int x = whole; x < width; ++x) {
      const int c = (x >> 1) * step;
      pixel(o + x * 4, yr[x], ur[c] - 128, vr[c] - 128, t);
      o[x * 4 + 3] = ar ? ar[x] : 255;
    }
  }
}
