// The fused grading pass: a run of per-pixel colour steps (per-channel tables, colour wheels, a 3D
// look-up table, per-hue HSL, colour matrices) over 8-bit RGBA in one walk over the frame, four
// pixels at a time in single precision. Every step rounds to whole levels as the byte passes do, so
// its input is the bytes the step would see one pass at a time; single precision moves a channel by
// one level only where the exact value lies within a hair of a rounding edge.
//
// The vectors are the compiler's generic vectors: WebAssembly SIMD in the SIMD build, plain scalar
// code in the other build, the host's vectors in the native tests.
#pragma once

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace grade {

using u8 = unsigned char;
typedef float f4 __attribute__((vector_size(16)));
typedef int i4 __attribute__((vector_size(16)));
typedef unsigned u4 __attribute__((vector_size(16)));

// Step codes of a program: each is followed by its parameters.
enum Op : int {
  kEnd = 0,
  kTable = 1,   // index of a 768-byte table (red, green, blue)
  kWheels = 2,  // shadows rgb, midtones rgb, highlights rgb, lift, inverse gamma, gain less one
  kLut = 3,     // size, intensity (the table itself is the pass's one look-up table)
  kHsl = 4,     // eight hue shifts (degrees), eight saturation, eight lightness offsets
  kMatrix = 5,  // 3×3 by rows, then an offset per channel in 0..1 units
};

inline f4 splat(float v) { return f4{v, v, v, v}; }
inline i4 isplat(int v) { return i4{v, v, v, v}; }

inline f4 vmin(f4 a, f4 b) {
#if defined(__wasm_simd128__)
  return (f4)wasm_f32x4_pmin((v128_t)a, (v128_t)b);
#else
  return b < a ? b : a;
#endif
}
inline f4 vmax(f4 a, f4 b) {
#if defined(__wasm_simd128__)
  return (f4)wasm_f32x4_pmax((v128_t)a, (v128_t)b);
#else
  return a < b ? b : a;
#endif
}
inline f4 vclamp(f4 v, float lo, float hi) { return vmin(vmax(v, splat(lo)), splat(hi)); }

inline f4 vfloor(f4 x) {
#if defined(__wasm_simd128__)
  return (f4)wasm_f32x4_floor((v128_t)x);
#else
  return f4{__builtin_floorf(x[0]), __builtin_floorf(x[1]), __builtin_floorf(x[2]), __builtin_floorf(x[3])};
#endif
}
// Round to nearest, ties to even (the rounding of a clamped byte store).
inline f4 vnearest(f4 x) {
#if defined(__wasm_simd128__)
  return (f4)wasm_f32x4_nearest((v128_t)x);
#else
  return f4{__builtin_rintf(x[0]), __builtin_rintf(x[1]), __builtin_rintf(x[2]), __builtin_rintf(x[3])};
#endif
}
inline f4 vselect(i4 mask, f4 a, f4 b) { return (f4)(((i4)a & mask) | ((i4)b & ~mask)); }
inline f4 vsqrt(f4 x) {
#if defined(__wasm_simd128__)
  return (f4)wasm_f32x4_sqrt((v128_t)x);
#else
  return f4{__builtin_sqrtf(x[0]), __builtin_sqrtf(x[1]), __builtin_sqrtf(x[2]), __builtin_sqrtf(x[3])};
#endif
}

// A level stored as a clamped byte store does: clamped to 0..255, ties to even.
inline f4 store_level(f4 v) { return vclamp(vnearest(v), 0.0f, 255.0f); }
// Math.round (ties up), then the clamped store.
inline f4 round_level(f4 v) { return vclamp(vfloor(v + splat(0.5f)), 0.0f, 255.0f); }

inline f4 smoothstep(float e0, float e1, f4 v) {
  f4 t = vclamp((v - splat(e0)) * splat(1.0f / (e1 - e0)), 0.0f, 1.0f);
  return t * t * (splat(3.0f) - splat(2.0f) * t);
}

// log2 of x > 0: the exponent from the bits, the mantissa in [√½, √2) through 2·atanh((m−1)/(m+1)).
inline f4 vlog2(f4 x) {
  i4 bits = (i4)x;
  i4 e = ((bits >> 23) & isplat(0xff)) - isplat(127);
  f4 m = (f4)((bits & isplat(0x007fffff)) | isplat(0x3f800000));  // [1, 2)
  i4 big = m > splat(1.41421356f);
  m = vselect(big, m * splat(0.5f), m);
  e = e + (big & isplat(1));
  f4 t = (m - splat(1.0f)) / (m + splat(1.0f));
  f4 t2 = t * t;
  f4 series = splat(1.0f / 11) * t2 + splat(1.0f / 9);
  series = series * t2 + splat(1.0f / 7);
  series = series * t2 + splat(1.0f / 5);
  series = series * t2 + splat(1.0f / 3);
  series = series * t2 + splat(1.0f);
  const f4 twoOverLn2 = splat(2.8853900817779268f);
  return __builtin_convertvector(e, f4) + t * series * twoOverLn2;
}

// 2^y: the whole part into the exponent bits, the rest through the series of e^(f·ln 2), |f| ≤ ½.
inline f4 vexp2(f4 y) {
  y = vclamp(y, -126.0f, 126.0f);
  f4 n = vfloor(y + splat(0.5f));
  f4 f = (y - n) * splat(0.69314718055994531f);
  f4 p = splat(1.0f / 5040);
  p = p * f + splat(1.0f / 720);
  p = p * f + splat(1.0f / 120);
  p = p * f + splat(1.0f / 24);
  p = p * f + splat(1.0f / 6);
  p = p * f + splat(0.5f);
  p = p * f + splat(1.0f);
  p = p * f + splat(1.0f);
  i4 scale = (__builtin_convertvector(n, i4) + isplat(127)) << 23;
  return p * (f4)scale;
}

// x^g for x ≥ 0 (0 gives 0).
inline f4 vpow(f4 x, float g) {
  i4 positive = x > splat(0.0f);
  f4 safe = vselect(positive, x, splat(1.0f));
  return vselect(positive, vexp2(vlog2(safe) * splat(g)), splat(0.0f));
}

struct Rgb {
  f4 r, g, b;
};

inline bool any(i4 mask) {
#if defined(__wasm_simd128__)
  return wasm_v128_any_true((v128_t)mask);
#else
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// x^g over [0, kPowTop) from a table of kPowSteps steps, straight between entries (far inside a
// level everywhere, the first step included); made again when g changes.
constexpr int kPowSteps = 4096;
constexpr float kPowTop = 2.0f;
struct PowTable {
  float g = 0.0f;
  float t[kPowSteps + 2];
};

inline void pow_table(PowTable& p, float g) {
  p.g = g;
  for (int j = 0; j < kPowSteps + 2; j += 2) {
    const f4 x = f4{float(j), float(j + 1), 0, 0} * splat(kPowTop / kPowSteps);
    const f4 v = vpow(x, g);
    p.t[j] = v[0];
    p.t[j + 1] = v[1];
  }
}

inline f4 table_pow(const PowTable& p, f4 x) {
  x = vmax(x, splat(0.0f));
  const i4 beyond = x >= splat(kPowTop);
  const f4 pos = vmin(x, splat(kPowTop)) * splat(kPowSteps / kPowTop);
  i4 j = __builtin_convertvector(pos, i4);
  j = (i4)vselect(beyond, (f4)isplat(kPowSteps), (f4)j);
  const f4 f = pos - __builtin_convertvector(j, f4);
  const f4 lo = f4{p.t[j[0]], p.t[j[1]], p.t[j[2]], p.t[j[3]]};
  const f4 hi = f4{p.t[j[0] + 1], p.t[j[1] + 1], p.t[j[2] + 1], p.t[j[3] + 1]};
  const f4 v = lo + (hi - lo) * f;
  return any(beyond) ? vselect(beyond, vpow(x, p.g), v) : v;
}

inline void table_step(Rgb& c, const u8* t) {
  i4 r = __builtin_convertvector(c.r, i4), g = __builtin_convertvector(c.g, i4), b = __builtin_convertvector(c.b, i4);
  c.r = f4{(float)t[r[0]], (float)t[r[1]], (float)t[r[2]], (float)t[r[3]]};
  c.g = f4{(float)t[256 + g[0]], (float)t[256 + g[1]], (float)t[256 + g[2]], (float)t[256 + g[3]]};
  c.b = f4{(float)t[512 + b[0]], (float)t[512 + b[1]], (float)t[512 + b[2]], (float)t[512 + b[3]]};
}

inline void wheels_step(Rgb& c, const float* p, PowTable& powers) {
  const f4 k255 = splat(1.0f / 255.0f);
  f4 r = c.r * k255, g = c.g * k255, b = c.b * k255;
  f4 Y = splat(0.299f) * r + splat(0.587f) * g + splat(0.114f) * b;
  f4 ws = splat(1.0f) - smoothstep(0.0f, 0.5f, Y);
  f4 wh = smoothstep(0.5f, 1.0f, Y);
  f4 wm = splat(1.0f) - ws - wh;
  f4 k = splat(1.0f) + splat(p[11]) * wh;
  f4 lift = splat(p[9]) * ws;
  f4 vr = r + splat(p[0]) * ws + splat(p[3]) * wm + splat(p[6]) * wh + lift;
  f4 vg = g + splat(p[1]) * ws + splat(p[4]) * wm + splat(p[7]) * wh + lift;
  f4 vb = b + splat(p[2]) * ws + splat(p[5]) * wm + splat(p[8]) * wh + lift;
  const float gamma = p[10];
  if (gamma != 1.0f) {
    if (powers.g != gamma) pow_table(powers, gamma);
    vr = table_pow(powers, vr);
    vg = table_pow(powers, vg);
    vb = table_pow(powers, vb);
  } else {
    vr = vmax(vr, splat(0.0f));
    vg = vmax(vg, splat(0.0f));
    vb = vmax(vb, splat(0.0f));
  }
  c.r = store_level(vclamp(vr * k, 0.0f, 1.0f) * splat(255.0f));
  c.g = store_level(vclamp(vg * k, 0.0f, 1.0f) * splat(255.0f));
  c.b = store_level(vclamp(vb * k, 0.0f, 1.0f) * splat(255.0f));
}

inline void matrix_step(Rgb& c, const float* m) {
  f4 r = splat(m[0]) * c.r + splat(m[1]) * c.g + splat(m[2]) * c.b + splat(m[9] * 255.0f);
  f4 g = splat(m[3]) * c.r + splat(m[4]) * c.g + splat(m[5]) * c.b + splat(m[10] * 255.0f);
  f4 b = splat(m[6]) * c.r + splat(m[7]) * c.g + splat(m[8]) * c.b + splat(m[11] * 255.0f);
  c.r = store_level(r);
  c.g = store_level(g);
  c.b = store_level(b);
}

// The look-up table's axes per level: the entry below (as a float offset), the step to the entry
// above (0 on the last entry) and the fraction between them; made once per pass.
struct LutAxes {
  int size = 0;
  int low[3][256];
  int step[3][256];
  float frac[256];
};

inline void lut_axes(LutAxes& a, int size) {
  a.size = size;
  const double last = size - 1;
  const int stride[3] = {4, size * 4, size * size * 4};
  for (int v = 0; v < 256; ++v) {
    const double pos = (v / 255.0) * last;
    const int i = static_cast<int>(__builtin_floor(pos));
    a.frac[v] = static_cast<float>(pos - i);
    for (int axis = 0; axis < 3; ++axis) {
      a.low[axis][v] = i * stride[axis];
      a.step[axis][v] = i + 1 < size ? stride[axis] : 0;
    }
  }
}

inline f4 load4(const float* p) {
  f4 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}

// One pixel's table colour (red, green, blue, unused) by trilinear weighting, red then green then blue.
inline f4 lut_sample(const LutAxes& a, const float* lut, int R, int G, int B) {
  const float* e = lut + a.low[0][R] + a.low[1][G] + a.low[2][B];
  const int dr = a.step[0][R], dg = a.step[1][G], db = a.step[2][B];
  const f4 fr = splat(a.frac[R]), fg = splat(a.frac[G]), fb = splat(a.frac[B]);
  f4 p000 = load4(e), p100 = load4(e + dr), p010 = load4(e + dg), p110 = load4(e + dg + dr);
  f4 p001 = load4(e + db), p101 = load4(e + db + dr), p011 = load4(e + db + dg), p111 = load4(e + db + dg + dr);
  f4 c00 = p000 + (p100 - p000) * fr;
  f4 c10 = p010 + (p110 - p010) * fr;
  f4 c01 = p001 + (p101 - p001) * fr;
  f4 c11 = p011 + (p111 - p011) * fr;
  f4 c0 = c00 + (c10 - c00) * fg;
  f4 c1 = c01 + (c11 - c01) * fg;
  return c0 + (c1 - c0) * fb;
}

inline void lut_step(Rgb& c, const LutAxes& a, const float* lut, float intensity) {
  i4 r = __builtin_convertvector(c.r, i4), g = __builtin_convertvector(c.g, i4), b = __builtin_convertvector(c.b, i4);
  f4 s0 = lut_sample(a, lut, r[0], g[0], b[0]);
  f4 s1 = lut_sample(a, lut, r[1], g[1], b[1]);
  f4 s2 = lut_sample(a, lut, r[2], g[2], b[2]);
  f4 s3 = lut_sample(a, lut, r[3], g[3], b[3]);
  // four pixels' (r, g, b, _) into the red, green and blue of the four
  f4 t0 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
  f4 t1 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
  f4 t2 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
  f4 t3 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
  f4 mr = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  f4 mg = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  f4 mb = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  const f4 keep = splat((1.0f - intensity) / 255.0f), k = splat(intensity), scale = splat(255.0f);
  c.r = round_level(scale * (c.r * keep + mr * k));
  c.g = round_level(scale * (c.g * keep + mg * k));
  c.b = round_level(scale * (c.b * keep + mb * k));
}

// hueToRgb of the three channels of four pixels at once: t already moved a third ahead or behind.
inline f4 hue_channel(f4 p, f4 q, f4 t) {
  t = vselect(t < splat(0.0f), t + splat(1.0f), t);
  t = vselect(t > splat(1.0f), t - splat(1.0f), t);
  f4 rising = p + (q - p) * splat(6.0f) * t;
  f4 falling = p + (q - p) * (splat(2.0f / 3.0f) - t) * splat(6.0f);
  f4 v = vselect(t < splat(2.0f / 3.0f), falling, p);
  v = vselect(t < splat(0.5f), q, v);
  return vselect(t < splat(1.0f / 6.0f), rising, v);
}

// The hue ranges an HSL step moves (a bit each): a pixel of any other range comes back as it was.
inline int hsl_moved(const float* p) {
  int bits = 0;
  for (int k = 0; k < 8; ++k)
    if (p[k] != 0.0f || p[8 + k] != 0.0f || p[16 + k] != 0.0f) bits |= 1 << k;
  return bits;
}

inline void hsl_step(Rgb& c, const float* p, int moved) {
  const f4 R = c.r, G = c.g, B = c.b;
  f4 mx = vmax(R, vmax(G, B)), mn = vmin(R, vmin(G, B));
  f4 l = (mx + mn) * splat(1.0f / 510.0f);
  f4 span = mx - mn;
  i4 grey = span == splat(0.0f);
  f4 safeSpan = vselect(grey, splat(1.0f), span);
  f4 sum = mx + mn;
  f4 below = vselect(l > splat(0.5f), splat(510.0f) - sum, sum);
  f4 s = vselect(grey, splat(0.0f), span / vselect(grey, splat(1.0f), below));
  // the hue in sixths is whole + part / span
  i4 isR = mx == R, isG = (mx == G) & ~isR;
  f4 whole = vselect(isR, vselect(G < B, splat(6.0f), splat(0.0f)), vselect(isG, splat(2.0f), splat(4.0f)));
  f4 part = vselect(isR, G - B, vselect(isG, B - R, R - G));
  f4 sixths = vselect(grey, splat(0.0f), whole + part / safeSpan);
  // the hue's range from whole numbers (exact in single precision at these sizes)
  f4 range = vfloor((splat(4.0f) * (whole * span + part)) / (splat(3.0f) * safeSpan));
  i4 k = __builtin_convertvector(range, i4) & isplat(7);
  k = k & ~grey;
  if ((((moved >> k[0]) | (moved >> k[1]) | (moved >> k[2]) | (moved >> k[3])) & 1) == 0) return;
  f4 hueShift = f4{p[k[0]], p[k[1]], p[k[2]], p[k[3]]};
  f4 satShift = f4{p[8 + k[0]], p[8 + k[1]], p[8 + k[2]], p[8 + k[3]]};
  f4 lumShift = f4{p[16 + k[0]], p[16 + k[1]], p[16 + k[2]], p[16 + k[3]]};
  f4 h = sixths * splat(1.0f / 6.0f) + hueShift * splat(1.0f / 360.0f) + splat(1.0f);
  h = h - vfloor(h);
  s = vclamp(s + satShift, 0.0f, 1.0f);
  l = vclamp(l + lumShift, 0.0f, 1.0f);
  f4 q = vselect(l < splat(0.5f), l * (splat(1.0f) + s), l + s - l * s);
  f4 pp = splat(2.0f) * l - q;
  i4 flat = s == splat(0.0f);
  c.r = round_level(splat(255.0f) * vselect(flat, l, hue_channel(pp, q, h + splat(1.0f / 3.0f))));
  c.g = round_level(splat(255.0f) * vselect(flat, l, hue_channel(pp, q, h)));
  c.b = round_level(splat(255.0f) * vselect(flat, l, hue_channel(pp, q, h - splat(1.0f / 3.0f))));
}

// Runs the program over n bytes of RGBA (n a multiple of 4); alpha is kept.
struct Held {
  LutAxes axes;
  PowTable powers;
};

inline void run(u8* d, int n, const float* prog, const u8* tables, const float* lut, Held& held) {
  LutAxes& axes = held.axes;
  // the ranges the program's HSL steps move, in step order
  int moved[8] = {};
  {
    int steps = 0;
    for (const float* p = prog; static_cast<int>(*p) != kEnd;) {
      const int op = static_cast<int>(*p++);
      const int counts[] = {0, 1, 12, 2, 24, 12};
      if (op < kTable || op > kMatrix) break;
      if (op == kHsl && steps < 8) moved[steps++] = hsl_moved(p);
      p += counts[op];
    }
  }
  const int pixels = n / 4;
  const int whole = pixels & ~3;
  for (int i = 0; i < pixels; i += 4) {
    u4 words;
    u8* at = d + i * 4;
    const int count = i < whole ? 4 : pixels - i;
    if (count == 4) __builtin_memcpy(&words, at, 16);
    else {
      words = u4{0, 0, 0, 0};
      for (int k = 0; k < count; ++k) words[k] = at[k * 4] | (at[k * 4 + 1] << 8) | (at[k * 4 + 2] << 16) | (unsigned(at[k * 4 + 3]) << 24);
    }
    const u4 mask = {0xff, 0xff, 0xff, 0xff};
    Rgb c{__builtin_convertvector((i4)(words & mask), f4), __builtin_convertvector((i4)((words >> 8) & mask), f4),
          __builtin_convertvector((i4)((words >> 16) & mask), f4)};
    int hslSteps = 0;
    for (const float* p = prog;;) {
      const int op = static_cast<int>(*p++);
      if (op == kEnd) break;
      switch (op) {
        case kTable:
          table_step(c, tables + static_cast<int>(*p++) * 768);
          break;
        case kWheels:
          wheels_step(c, p, held.powers);
          p += 12;
          break;
        case kLut:
          if (axes.size != static_cast<int>(p[0])) lut_axes(axes, static_cast<int>(p[0]));
          lut_step(c, axes, lut, p[1]);
          p += 2;
          break;
        case kHsl:
          hsl_step(c, p, hslSteps < 8 ? moved[hslSteps] : 0xff);
          ++hslSteps;
          p += 24;
          break;
        case kMatrix:
          matrix_step(c, p);
          p += 12;
          break;
        default:
          return;
      }
    }
    u4 out = (words & u4{0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u}) | (u4)__builtin_convertvector(c.r, i4) |
             ((u4)__builtin_convertvector(c.g, i4) << 8) | ((u4)__builtin_convertvector(c.b, i4) << 16);
    if (count == 4) __builtin_memcpy(at, &out, 16);
    else
      for (int k = 0; k < count; ++k) {
        at[k * 4] = static_cast<u8>(out[k]);
        at[k * 4 + 1] = static_cast<u8>(out[k] >> 8);
        at[k * 4 + 2] = static_cast<u8>(out[k] >> 16);
      }
  }
}

}  // namespace grade
