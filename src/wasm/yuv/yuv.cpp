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

// RGBA (or BGRA) bytes to I420 planes, BT.709 at limited range (what an export's I420 frames are
// tagged with): luma (47·R + 157·G + 16·B) / 256 + 16, chroma from the sums of each 2 × 2 block,
// (−26·R − 86·G + 112·B) / 1024 + 128 and (112·R − 102·G − 10·B) / 1024 + 128, each rounded half up.
// An odd last column or row stands in for the one past it. The levels need no clamp: every colour
// lands within 16–235 (luma) and 16–240 (chroma), and a grey has chroma 128 exactly. Alpha is not read.
namespace {

constexpr int kYRound = (16 << 8) + 128;
constexpr int kCRound = (128 << 10) + 512;

inline u8 lumaOf(int r, int g, int b) { return static_cast<u8>((47 * r + 157 * g + 16 * b + kYRound) >> 8); }
inline u8 cbOf(int r, int g, int b) { return static_cast<u8>((-26 * r - 86 * g + 112 * b + kCRound) >> 10); }
inline u8 crOf(int r, int g, int b) { return static_cast<u8>((112 * r - 102 * g - 10 * b + kCRound) >> 10); }

struct Rgb4 {
  i4 r, g, b;
};

template <bool kBlueFirst>
inline Rgb4 unpack4(const u8* p) {
  u4 w;
  __builtin_memcpy(&w, p, 16);
  const i4 lo = (i4)(w & 255), mid = (i4)((w >> 8) & 255), hi = (i4)((w >> 16) & 255);
  return kBlueFirst ? Rgb4{hi, mid, lo} : Rgb4{lo, mid, hi};
}

inline void store4(u8* o, i4 v) {
  const b4 bytes = __builtin_convertvector(v, b4);
  __builtin_memcpy(o, &bytes, 4);
}

inline void luma4(u8* o, const Rgb4& p) { store4(o, (isplat(47) * p.r + isplat(157) * p.g + isplat(16) * p.b + isplat(kYRound)) >> 8); }

// The horizontal pair sums of eight pixels (a: pixels 0–3, b: 4–7) as four lanes.
inline i4 pairs(i4 a, i4 b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7); }

template <bool kBlueFirst>
inline void channels(const u8* p, int& r, int& g, int& b) {
  r = p[kBlueFirst ? 2 : 0];
  g = p[1];
  b = p[kBlueFirst ? 0 : 2];
}

template <bool kBlueFirst>
void toI420(const u8* src, int stride, int width, int height, u8* yp, int y_stride, u8* up, int u_stride, u8* vp, int v_stride) {
  const int whole = width & ~7;
  for (int row = 0; row < height; row += 2) {
    const bool pair = row + 1 < height;
    const u8* r0 = src + static_cast<long>(row) * stride;
    const u8* r1 = pair ? r0 + stride : r0;
    u8* y0 = yp + static_cast<long>(row) * y_stride;
    u8* y1 = pair ? y0 + y_stride : nullptr;
    u8* uo = up + static_cast<long>(row >> 1) * u_stride;
    u8* vo = vp + static_cast<long>(row >> 1) * v_stride;
    for (int x = 0; x < whole; x += 8) {
      const Rgb4 a0 = unpack4<kBlueFirst>(r0 + x * 4), a1 = unpack4<kBlueFirst>(r0 + x * 4 + 16);
      const Rgb4 b0 = unpack4<kBlueFirst>(r1 + x * 4), b1 = unpack4<kBlueFirst>(r1 + x * 4 + 16);
      luma4(y0 + x, a0);
      luma4(y0 + x + 4, a1);
      if (y1) {
        luma4(y1 + x, b0);
        luma4(y1 + x + 4, b1);
      }
      const i4 r = pairs(a0.r + b0.r, a1.r + b1.r);
      const i4 g = pairs(a0.g + b0.g, a1.g + b1.g);
      const i4 b = pairs(a0.b + b0.b, a1.b + b1.b);
      store4(uo + (x >> 1), (isplat(-26) * r - isplat(86) * g + isplat(112) * b + isplat(kCRound)) >> 10);
      store4(vo + (x >> 1), (isplat(112) * r - isplat(102) * g - isplat(10) * b + isplat(kCRound)) >> 10);
    }
    for (int x = whole; x < width; x += 2) {
      const int x1 = x + 1 < width ? x + 1 : x;
      const u8* rows[2] = {r0, r1};
      u8* lumas[2] = {y0, y1};
      const int cols[2] = {x, x1};
      int rs = 0, gs = 0, bs = 0;
      for (int k = 0; k < 2; ++k) {
        for (const int c : cols) {
          int r, g, b;
          channels<kBlueFirst>(rows[k] + c * 4, r, g, b);
          rs += r;
          gs += g;
          bs += b;
          if (lumas[k]) lumas[k][c] = lumaOf(r, g, b);
        }
      }
      uo[x >> 1] = cbOf(rs, gs, bs);
      vo[x >> 1] = crOf(rs, gs, bs);
    }
  }
}

}  // namespace

// One frame: `src` width × height pixels of four bytes, rows `stride` bytes apart, red first or
// (`bgra` non-zero) blue first; the planes at their own strides, chroma (width + 1) / 2 ×
// (height + 1) / 2.
VX_WASM_EXPORT(vx_rgba_to_i420)
void vx_rgba_to_i420(const u8* src, int stride, int bgra, int width, int height, u8* y, int y_stride, u8* u, int u_stride, u8* v, int v_stride) {
  if (bgra) toI420<true>(src, stride, width, height, y, y_stride, u, u_stride, v, v_stride);
  else toI420<false>(src, stride, width, height, y, y_stride, u, u_stride, v, v_stride);
}
