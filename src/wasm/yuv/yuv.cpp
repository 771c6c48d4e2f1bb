// Decoded video planes (8-bit Y′CbCr 4:2:0: I420, I420A, NV12) to RGBA bytes, for engines whose
// `VideoFrame.copyTo` hands out the frame's own planes: whole, or reduced by a whole factor for a
// picture drawn much smaller. The arithmetic is fixed point, the terms in units of 1/65536
// (`yuvTerms` in yuv-kernel.ts makes them), so the script versions (`yuvToRgba` in frame-copy.ts,
// `reducePlanesToRgbaScript` in frame-scale.ts) give the same bytes: each level is the exact value
// rounded half up, and clamped. Eight pixels go at a time in the compiler's generic vectors
// (WebAssembly SIMD in the SIMD build, whose saturating narrowing clamps and packs the levels).
#include "wasm_export.hpp"

using u8 = unsigned char;

namespace {

typedef int i4 __attribute__((vector_size(16)));
typedef unsigned u4 __attribute__((vector_size(16)));
typedef short s8 __attribute__((vector_size(16)));
typedef unsigned short us8 __attribute__((vector_size(16)));
typedef unsigned short us16 __attribute__((vector_size(32)));
typedef u8 b4 __attribute__((vector_size(4)));
typedef u8 b8 __attribute__((vector_size(8)));
typedef u8 b16 __attribute__((vector_size(16)));

struct Terms {
  int yo, ys, rv, bu, gu, gv;
};

constexpr int kHalf = 1 << 15;

inline int level(int v) {
  v >>= 16;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline void pixel(u8* o, int y, int u, int v, const Terms& t) {
  o[0] = static_cast<u8>(level(y + t.rv * v));
  o[1] = static_cast<u8>(level(y - t.gu * u - t.gv * v));
  o[2] = static_cast<u8>(level(y + t.bu * u));
}

inline i4 isplat(int v) { return i4{v, v, v, v}; }

inline i4 load4(const u8* p) {
  b4 b;
  __builtin_memcpy(&b, p, 4);
  return __builtin_convertvector(b, i4);
}

// Four chroma samples from sample c on, less 128: planar, or interleaved in `ur` (NV12).
inline void chroma4(const u8* ur, const u8* vr, bool nv12, int c, i4& u, i4& v) {
  if (nv12) {
    b8 b;
    __builtin_memcpy(&b, ur + c * 2, 8);
    u = __builtin_convertvector(__builtin_shufflevector(b, b, 0, 2, 4, 6), i4);
    v = __builtin_convertvector(__builtin_shufflevector(b, b, 1, 3, 5, 7), i4);
  } else {
    u = load4(ur + c);
    v = load4(vr + c);
  }
  u -= isplat(128);
  v -= isplat(128);
}

// Eight pixels' levels (r0: pixels 0–3, r1: 4–7, not yet clamped) as 32 RGBA bytes.
inline void store8(u8* o, i4 r0, i4 r1, i4 g0, i4 g1, i4 b0, i4 b1, i4 a0, i4 a1) {
#if defined(__wasm_simd128__)
  const s8 r = __builtin_wasm_narrow_s_i16x8_i32x4(r0, r1);
  const s8 g = __builtin_wasm_narrow_s_i16x8_i32x4(g0, g1);
  const s8 b = __builtin_wasm_narrow_s_i16x8_i32x4(b0, b1);
  const s8 a = __builtin_wasm_narrow_s_i16x8_i32x4(a0, a1);
  const b16 rg = (b16)__builtin_wasm_narrow_u_i8x16_i16x8(r, g);
  const b16 ba = (b16)__builtin_wasm_narrow_u_i8x16_i16x8(b, a);
  const b16 lo = __builtin_shufflevector(rg, ba, 0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
  const b16 hi = __builtin_shufflevector(rg, ba, 4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
  __builtin_memcpy(o, &lo, 16);
  __builtin_memcpy(o + 16, &hi, 16);
#else
  const auto clamp = [](i4 v) {
    v = v & ~(v >> 31);  // below 0: 0
    const i4 over = v > isplat(255);
    return (v & ~over) | (isplat(255) & over);
  };
  const u4 w0 = (u4)(clamp(r0) | (clamp(g0) << 8) | (clamp(b0) << 16) | (clamp(a0) << 24));
  const u4 w1 = (u4)(clamp(r1) | (clamp(g1) << 8) | (clamp(b1) << 16) | (clamp(a1) << 24));
  __builtin_memcpy(o, &w0, 16);
  __builtin_memcpy(o + 16, &w1, 16);
#endif
}

// Lanes 0, 0, 1, 1 and 2, 2, 3, 3: each chroma term for the two pixels that share it.
inline i4 pairsLow(i4 v) { return __builtin_shufflevector(v, v, 0, 0, 1, 1); }
inline i4 pairsHigh(i4 v) { return __builtin_shufflevector(v, v, 2, 2, 3, 3); }

// The sums of eight 2 × 2 blocks of luma whose top left corners are two bytes apart from `top`.
inline void blockSums(const u8* top, const u8* bottom, i4& s0, i4& s1) {
  b16 a, b;
  __builtin_memcpy(&a, top, 16);
  __builtin_memcpy(&b, bottom, 16);
  const us16 s = __builtin_convertvector(a, us16) + __builtin_convertvector(b, us16);
  const us8 pairs = __builtin_shufflevector(s, s, 0, 2, 4, 6, 8, 10, 12, 14) + __builtin_shufflevector(s, s, 1, 3, 5, 7, 9, 11, 13, 15);
  s0 = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 0, 1, 2, 3), i4);
  s1 = __builtin_convertvector(__builtin_shufflevector(pairs, pairs, 4, 5, 6, 7), i4);
}

// The luma term (with the half that rounds) of the mean of `area` samples summing to `sum`:
// floor(((sum − yo·area)·ys + area·half) / area).
inline int meanLuma(int sum, int area, const Terms& t) {
  const long long n = static_cast<long long>(sum - t.yo * area) * t.ys + static_cast<long long>(area) * kHalf;
  long long q = n / area;
  if (q * area > n) --q;  // rounded towards zero: floor instead
  return static_cast<int>(q);
}

}  // namespace

// One frame: `src` holds the planes at their offsets and strides (the chroma of NV12 interleaved in
// the second plane; `a_offset` below 0 where there is no alpha plane), `out` width × height × 4.
VX_WASM_EXPORT(vx_yuv_to_rgba)
void vx_yuv_to_rgba(const u8* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, u8* out, int yo, int ys, int rv, int bu, int gu, int gv) {
  const Terms t{yo, ys, rv, bu, gu, gv};
  const int whole = width & ~7;
  const i4 opaque = isplat(255);
  for (int row = 0; row < height; ++row) {
    const u8* yr = src + y_offset + row * y_stride;
    const u8* ur = src + u_offset + (row >> 1) * u_stride;
    const u8* vr = nv12 ? ur + 1 : src + v_offset + (row >> 1) * v_stride;
    const u8* ar = a_offset >= 0 ? src + a_offset + row * a_stride : nullptr;
    u8* o = out + static_cast<unsigned long>(row) * width * 4;
    for (int x = 0; x < whole; x += 8) {
      i4 u, v;
      chroma4(ur, vr, nv12, x >> 1, u, v);
      const i4 cr = isplat(t.rv) * v, cg = isplat(t.gu) * u + isplat(t.gv) * v, cb = isplat(t.bu) * u;
      const i4 y0 = (load4(yr + x) - isplat(t.yo)) * isplat(t.ys) + isplat(kHalf);
      const i4 y1 = (load4(yr + x + 4) - isplat(t.yo)) * isplat(t.ys) + isplat(kHalf);
      const i4 a0 = ar ? load4(ar + x) : opaque, a1 = ar ? load4(ar + x + 4) : opaque;
      store8(o + x * 4, (y0 + pairsLow(cr)) >> 16, (y1 + pairsHigh(cr)) >> 16, (y0 - pairsLow(cg)) >> 16, (y1 - pairsHigh(cg)) >> 16, (y0 + pairsLow(cb)) >> 16, (y1 + pairsHigh(cb)) >> 16, a0, a1);
    }
    const int step = nv12 ? 2 : 1;  // between one chroma sample and the next
    for (int x = whole; x < width; ++x) {
      const int c = (x >> 1) * step;
      pixel(o + x * 4, (yr[x] - t.yo) * t.ys + kHalf, ur[c] - 128, vr[c] - 128, t);
      o[x * 4 + 3] = ar ? ar[x] : 255;
    }
  }
}

// One frame of `src_width` × `src_height` reduced by the whole factor k (2–16) into `out`, of
// floor(src_width / k) × floor(src_height / k) pixels: each pixel's luma the mean of its k × k
// block, its chroma the sample at the block's centre. Planes as for `vx_yuv_to_rgba`, without alpha.
// At k = 2 each block has one chroma sample of its own, and its levels come as
// (sum·ys + 4·(term) + 2¹⁷) >> 18, the same floor of the same quotient.
VX_WASM_EXPORT(vx_reduce_to_rgba)
void vx_reduce_to_rgba(const u8* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int nv12, int src_width, int src_height, int k, u8* out, int yo, int ys, int rv, int bu, int gu, int gv) {
  const Terms t{yo, ys, rv, bu, gu, gv};
  const int width = src_width / k, height = src_height / k, area = k * k, centre = k >> 1;
  const int whole = k == 2 ? width & ~7 : 0;
  const int step = nv12 ? 2 : 1;
  const i4 opaque = isplat(255);
  for (int row = 0; row < height; ++row) {
    const u8* top = src + y_offset + row * k * y_stride;
    const int cRow = (row * k + centre) >> 1;
    const u8* ur = src + u_offset + cRow * u_stride;
    const u8* vr = nv12 ? ur + 1 : src + v_offset + cRow * v_stride;
    u8* o = out + static_cast<unsigned long>(row) * width * 4;
    for (int x = 0; x < whole; x += 8) {
      i4 s0, s1, u0, v0, u1, v1;
      blockSums(top + x * 2, top + x * 2 + y_stride, s0, s1);
      chroma4(ur, vr, nv12, x, u0, v0);
      chroma4(ur, vr, nv12, x + 4, u1, v1);
      const i4 y0 = (s0 - isplat(t.yo * 4)) * isplat(t.ys) + isplat(4 * kHalf);
      const i4 y1 = (s1 - isplat(t.yo * 4)) * isplat(t.ys) + isplat(4 * kHalf);
      const i4 rv4 = isplat(t.rv * 4), gu4 = isplat(t.gu * 4), gv4 = isplat(t.gv * 4), bu4 = isplat(t.bu * 4);
      store8(o + x * 4, (y0 + rv4 * v0) >> 18, (y1 + rv4 * v1) >> 18, (y0 - gu4 * u0 - gv4 * v0) >> 18, (y1 - gu4 * u1 - gv4 * v1) >> 18, (y0 + bu4 * u0) >> 18, (y1 + bu4 * u1) >> 18, opaque, opaque);
    }
    for (int x = whole; x < width; ++x) {
      int sum = 0;
      const u8* left = top + x * k;
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) sum += left[j * y_stride + i];
      const int c = ((x * k + centre) >> 1) * step;
      pixel(o + x * 4, meanLuma(sum, area, t), ur[c] - 128, vr[c] - 128, t);
      o[x * 4 + 3] = 255;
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
