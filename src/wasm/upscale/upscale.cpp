// Upscaling: a separable Lanczos-3 resampling, then (by quality) a Sobel edge map, a refinement
// that draws edge pixels towards their neighbours along the edge, and an adaptive sharpen. The
// script reference (upscale-script.ts) takes the same steps in the same arithmetic: Lanczos sums
// in single precision (as Math.fround does there), everything else in double, each pass rounding
// its result to 8 bits, so both give the same pixels.
//
// The Lanczos weights depend only on the output index along the pass's axis, so each pass first
// builds one table of them (first tap, the weights of every tap, their sum); the vertical pass then
// adds whole source rows into a row of sums, which the compiler turns into wide adds.
#include "upscale/upscale.hpp"

namespace {

using u8 = unsigned char;

// Rounded to eleven decimals, unlike the constants inside sine and arc_tangent2. The weights and
// the stored edge angle are computed with this value, so the two are not interchangeable where
// results must match the script.
constexpr double kPi = 3.14159265359;

inline long align16(long n) { return (n + 15) & ~15L; }
inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// sin(y) for |y| below a few turns: reduced to [-π/2, π/2] and summed to the y²³ term (well
// below a double's last place there).
double sine(double y) {
  // 2π is split into the nearest double and the remainder that double misses; subtracting both
  // keeps the reduced angle accurate.
  constexpr double kTwoPiHi = 6.28318530717958623200;
  constexpr double kTwoPiLo = 2.44929359829470635445e-16;
  constexpr double kHalfPi = 1.57079632679489661923;
  constexpr double kTruePi = 3.14159265358979323846;
  const double k = __builtin_floor(y / kTwoPiHi + 0.5);
  double r = (y - k * kTwoPiHi) - k * kTwoPiLo;
  // Folds the outer quarters back by sin(π − r) = sin(r), which keeps r small enough for the
  // series.
  if (r > kHalfPi) r = kTruePi - r;
  if (r < -kHalfPi) r = -kTruePi - r;
  const double r2 = r * r;
  double term = 1.0;
  // Horner over 1 − r²/(2·3) (1 − r²/(4·5) (1 − …)).
  for (int n = 22; n >= 2; n -= 2) term = 1.0 - r2 / (n * (n + 1.0)) * term;
  return r * term;
}

// The quotient would be 0 / 0 at the centre, so its limit 1 is returned around it.
inline double sinc(double x) {
  if (x < 0.0001 && x > -0.0001) return 1.0;
  const double px = kPi * x;
  return sine(px) / px;
}

inline double lanczos(double d) { return d < 3.0 && d > -3.0 ? sinc(d) * sinc(d / 3.0) : 0.0; }

// When shrinking, the kernel is stretched by the scale so that it covers every source pixel.
// Enlarging takes 2·3 + 1 = 7 taps; 100 → 50 has scale 2 and takes 2·6 + 1 = 13.
inline int taps_for(int n_in, int n_out) {
  const double scale = static_cast<double>(n_in) / n_out;
  const double wide = scale > 1.0 ? scale : 1.0;
  return 2 * static_cast<int>(__builtin_ceil(3.0 * wide)) + 1;
}

// Each output index takes 4 bytes of count, 4 of sum and 8 per tap (index and weight): 10 outputs
// of 7 taps make 10 · 64 = 640 bytes.
inline long table_bytes(int n_in, int n_out) { return align16(static_cast<long>(n_out) * (taps_for(n_in, n_out) * 8L + 8L)); }

// The taps of every output index along an axis of n_in → n_out pixels that count (weight above
// 0.0001, so the negative lobes are left out), in order: their source indices (clamped to the
// axis) and weights. `sum` is 0 when no tap counts; `index` then holds the centre pixel alone.
struct Table {
  // The stride of `index` and `weight`: output o starts at o * taps, and only its first count[o]
  // entries are filled. The arrays live in the caller's scratch, so a table is gone once the next
  // pass reuses that memory.
  int taps;
  int* count;
  float* sum;
  int* index;
  float* weight;
};

// Lays the four arrays end to end from `at`, which needs table_bytes(n_in, n_out) bytes. The
// offsets here and the size there must change together.
Table build_table(int n_in, int n_out, u8* at) {
  Table t;
  t.taps = taps_for(n_in, n_out);
  t.count = reinterpret_cast<int*>(at);
  t.sum = reinterpret_cast<float*>(at + static_cast<long>(n_out) * 4);
  t.index = reinterpret_cast<int*>(at + static_cast<long>(n_out) * 8);
  t.weight = reinterpret_cast<float*>(at + static_cast<long>(n_out) * (8 + 4L * t.taps));
  const double scale = static_cast<double>(n_in) / n_out;
  const double wide = scale > 1.0 ? scale : 1.0;
  const int radius = (t.taps - 1) / 2;
  for (int o = 0; o < n_out; ++o) {
    // Aligns pixel centres rather than corners. For 4 → 8 pixels the scale is 0.5, so output 0
    // sits at -0.25 and output 1 at 0.25.
    const double p = (o + 0.5) * scale - 0.5;
    // Floor, since a plain cast would round the negative positions at the start of the axis up to
    // 0.
    const int c = static_cast<int>(__builtin_floor(p));
    int* index = t.index + static_cast<long>(o) * t.taps;
    float* weight = t.weight + static_cast<long>(o) * t.taps;
    int n = 0;
    float sum = 0.0f;
    for (int k = 0; k < t.taps; ++k) {
      const double l = lanczos((c - radius + k - p) / wide);
      // With only positive weights kept, each result is a weighted mean of source pixels and
      // cannot overshoot them.
      if (!(l > 0.0001)) continue;
      // Taps beyond the axis repeat its edge pixel and keep their weight, so an index may occur
      // several times.
      index[n] = clampi(c - radius + k, 0, n_in - 1);
      weight[n] = static_cast<float>(l);
      sum += weight[n];
      ++n;
    }
    t.count[o] = n;
    t.sum[o] = sum > 0.0001f ? sum : 0.0f;
    if (t.sum[o] == 0.0f) index[0] = clampi(c, 0, n_in - 1);
  }
  return t;
}

// The negated test also sends NaN to 0, ahead of the cast. Halves round up: 2.5 gives 3.
inline u8 byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<u8>(__builtin_floorf(v + 0.5f));
}

// The argument's type picks the overload, so changing a sum from float to double also changes the
// precision of its rounding.
inline u8 byte_of(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<u8>(__builtin_floor(v + 0.5));
}

void lanczos_rows(const u8* src, int sw, int sh, int dw, u8* out, u8* scratch) {
  const Table t = build_table(sw, dw, scratch);
  for (int y = 0; y < sh; ++y) {
    const u8* row = src + static_cast<long>(y) * sw * 4;
    u8* o = out + static_cast<long>(y) * dw * 4;
    for (int x = 0; x < dw; ++x, o += 4) {
      const int* index = t.index + static_cast<long>(x) * t.taps;
      const float* w = t.weight + static_cast<long>(x) * t.taps;
      const float sum = t.sum[x];
      // No tap counted, so there is nothing to divide by: the centre pixel is copied.
      if (sum == 0.0f) {
        const u8* p = row + index[0] * 4;
        for (int c = 0; c < 4; ++c) o[c] = p[c];
        continue;
      }
      float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
      for (int k = 0, n = t.count[x]; k < n; ++k) {
        const u8* p = row + index[k] * 4;
        a0 += w[k] * static_cast<float>(p[0]);
        a1 += w[k] * static_cast<float>(p[1]);
        a2 += w[k] * static_cast<float>(p[2]);
        a3 += w[k] * static_cast<float>(p[3]);
      }
      // Dividing by the sum makes up for the dropped lobes and keeps a flat area at its value.
      // Alpha is filtered like the colours.
      o[0] = byte_of(a0 / sum);
      o[1] = byte_of(a1 / sum);
      o[2] = byte_of(a2 / sum);
      o[3] = byte_of(a3 / sum);
    }
  }
}

void lanczos_columns(const u8* src, int w, int sh, int dh, u8* out, u8* scratch) {
  const Table t = build_table(sh, dh, scratch);
  // One float per byte of a row, w * 16 bytes directly behind the table; table_bytes is a multiple
  // of 16, so the sums stay aligned if the scratch is.
  float* acc = reinterpret_cast<float*>(scratch + table_bytes(sh, dh));
  const long n = static_cast<long>(w) * 4;
  for (int y = 0; y < dh; ++y) {
    u8* o = out + y * n;
    const float sum = t.sum[y];
    const int* index = t.index + static_cast<long>(y) * t.taps;
    if (sum == 0.0f) {
      const u8* row = src + index[0] * n;
      for (long i = 0; i < n; ++i) o[i] = row[i];
      continue;
    }
    const float* weights = t.weight + static_cast<long>(y) * t.taps;
    const u8* first = src + index[0] * n;
    // The first tap overwrites what the previous output row left in the sums, so no clearing pass
    // is needed. A non-zero sum guarantees that this tap exists.
    for (long i = 0; i < n; ++i) acc[i] = 0.0f + weights[0] * static_cast<float>(first[i]);
    for (int k = 1, count = t.count[y]; k < count; ++k) {
      const float wk = weights[k];
      const u8* row = src + index[k] * n;
      for (long i = 0; i < n; ++i) acc[i] += wk * static_cast<float>(row[i]);
    }
    for (long i = 0; i < n; ++i) o[i] = byte_of(acc[i] / sum);
  }
}

// atan(t) for |t| ≤ tan(π/8), to the t¹⁹ term (error below 1e-9).
double atan_small(double t) {
  const double t2 = t * t;
  double s = 0.0;
  for (int n = 19; n >= 1; n -= 2) s = 1.0 / n - t2 * s;
  return t * s;
}

// Works on the ratio of the smaller to the larger magnitude, then undoes the swap and the signs.
// For y = 1, x = -1 the ratio 1 gives π/4, and the negative x turns it into 3π/4. Two zeros give
// 0.
double arc_tangent2(double y, double x) {
  constexpr double kTruePi = 3.14159265358979323846;
  const double ax = x < 0 ? -x : x;
  const double ay = y < 0 ? -y : y;
  if (ax == 0.0 && ay == 0.0) return 0.0;
  const bool swap = ay > ax;
  const double q = swap ? ax / ay : ay / ax;  // 0 … 1
  // Above tan(π/8) the identity atan(q) = π/4 + atan((q − 1) / (q + 1)) brings the argument back
  // into the range atan_small covers.
  double a = q > 0.41421356237309503 ? kTruePi / 4 + atan_small((q - 1.0) / (q + 1.0)) : atan_small(q);
  if (swap) a = kTruePi / 2 - a;
  if (x < 0) a = kTruePi - a;
  return y < 0 ? -a : a;
}

// Integer thousandths, so the greys and their Sobel sums are exact; white is 255000, which kScale
// in the edge pass brings to 1.
inline int luma(const u8* p) { return 299 * p[0] + 587 * p[1] + 114 * p[2]; }

}  // namespace

// One working region shared by the passes in turn, the horizontal result, two full pictures and 16
// bytes for aligning the start. The region fits the larger resampling table with its row sums, or
// three rows of greys (dw * 12 bytes). vx_upscale repeats this layout, so both must change
// together.
long vx_upscale_scratch_bytes(int sw, int sh, int dw, int dh) {
  const long rows = table_bytes(sw, dw);
  const long wide = (sw > dw ? sw : dw) * 16L;
  const long columns = table_bytes(sh, dh) + wide;
  long region = rows > columns ? rows : columns;
  if (region < align16(dw * 12L)) region = align16(dw * 12L);
  const long h_pass = align16(static_cast<long>(dw) * sh * 4);
  const long picture = align16(static_cast<long>(dw) * dh * 4);
  return region + h_pass + 2 * picture + 16;
}

// Runs one pass alone: direction 0 gives dw × sh pixels, any other value sw × dh.
void vx_upscale_lanczos(const u8* src, int sw, int sh, int dw, int dh, int direction, u8* out, u8* scratch) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  u8* at = reinterpret_cast<u8*>((reinterpret_cast<unsigned long>(scratch) + 15) & ~15UL);
  if (direction == 0) lanczos_rows(src, sw, sh, dw, out, at);
  else lanczos_columns(src, sw, sh, dh, out, at);
}

void vx_upscale_edges(const u8* src, int w, int h, u8* out, int* rows) {
  constexpr double kScale = 1.0 / 255000.0;
  // The grey of three rows at a time, row r kept in slot r % 3.
  int computed = -1;
  for (int y = 0; y < h; ++y) {
    const int last = y < h - 1 ? y + 1 : h - 1;
    // Row 0 computes two greys, later rows one each, and the last row none, as its lower neighbour
    // is itself.
    while (computed < last) {
      ++computed;
      const u8* row = src + static_cast<long>(computed) * w * 4;
      int* grey = rows + static_cast<long>(computed % 3) * w;
      for (int x = 0; x < w; ++x) grey[x] = luma(row + x * 4);
    }
    // For y = 5 the rows 4, 5 and 6 sit in slots 1, 2 and 0. At the top and bottom the border row
    // stands in for the missing one.
    const int* up = rows + static_cast<long>((y > 0 ? y - 1 : 0) % 3) * w;
    const int* mid_row = rows + static_cast<long>(y % 3) * w;
    const int* down = rows + static_cast<long>(last % 3) * w;
    const long mid = static_cast<long>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int l = x > 0 ? x - 1 : 0;
      const int r = x < w - 1 ? x + 1 : w - 1;
      const int tl = up[l], tc = up[x], tr = up[r];
      const int ml = mid_row[l], mr = mid_row[r];
      const int bl = down[l], bc = down[x], br = down[r];
      const double gx = (-tl - 2 * ml - bl + tr + 2 * mr + br) * kScale;
      const double gy = (-tl - 2 * tc - tr + bl + 2 * bc + br) * kScale;
      const double m = __builtin_sqrt(gx * gx + gy * gy);
      const bool directed = gx > 0.001 || gx < -0.001 || gy > 0.001 || gy < -0.001;
      u8* o = out + (mid + x) * 4;
      o[0] = byte_of((m < 1.0 ? m : 1.0) * 255.0);
      o[1] = directed ? byte_of((arc_tangent2(gy, gx) + kPi) / (2.0 * kPi) * 255.0) : 0;
      // Gradients are stored with zero at the middle: 0 becomes 127.5 and rounds to 128, while
      // anything beyond ±1 is clamped to 0 or 255.
      o[2] = byte_of((gx * 0.5 + 0.5) * 255.0);
      o[3] = byte_of((gy * 0.5 + 0.5) * 255.0);
    }
  }
}

void vx_upscale_edge_directed(const u8* colour, const u8* edges, int w, int h, u8* out) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const long i = (static_cast<long>(y) * w + x) * 4;
      const u8* c = colour + i;
      const u8* e = edges + i;
      const double m = e[0] / 255.0;
      // Strength bytes up to 12 (12 / 255 ≈ 0.047) count as flat, and the pixel is copied
      // unchanged.
      if (m < 0.05) {
        for (int k = 0; k < 4; ++k) out[i + k] = c[k];
        continue;
      }
      const double gx = e[2] / 255.0 * 2.0 - 1.0;
      const double gy = e[3] / 255.0 * 2.0 - 1.0;
      const double len = __builtin_sqrt(gx * gx + gy * gy);
      int ox = 0;
      int oy = 0;
      if (len > 0.001) {
        // (-gy, gx) is the gradient turned by a right angle, so it runs along the edge; rounding
        // picks one of the neighbouring pixels. A gradient pointing along x gives the step (0, 1),
        // the pixels below and above.
        ox = static_cast<int>(__builtin_floor(-gy / len + 0.5));
        oy = static_cast<int>(__builtin_floor(gx / len + 0.5));
      }
      const u8* s1 = colour + (static_cast<long>(clampi(y + oy, 0, h - 1)) * w + clampi(x + ox, 0, w - 1)) * 4;
      const u8* s2 = colour + (static_cast<long>(clampi(y - oy, 0, h - 1)) * w + clampi(x - ox, 0, w - 1)) * 4;
      const double twice = m * 2.0;
      // The neighbours' share grows with the edge strength and stops at 0.3 from m = 0.5 on; m =
      // 0.25 gives 0.15.
      const double k = (twice < 0.0 ? 0.0 : (twice > 1.0 ? 1.0 : twice)) * 0.3;
      u8 mixed[4];
      for (int ch = 0; ch < 4; ++ch) mixed[ch] = byte_of(c[ch] * (1.0 - k) + (s1[ch] + s2[ch]) / 2.0 * k);
      for (int ch = 0; ch < 4; ++ch) out[i + ch] = mixed[ch];
    }
  }
}

// `out` must not be `src`: the neighbours above and to the left are read again after their own
// output has been written.
void vx_upscale_sharpen(const u8* src, int w, int h, double strength, u8* out) {
  const long n = static_cast<long>(w) * h * 4;
  if (strength < 0.001) {
    for (long i = 0; i < n; ++i) out[i] = src[i];
    return;
  }
  for (int y = 0; y < h; ++y) {
    const long up = static_cast<long>(y > 0 ? y - 1 : 0) * w;
    const long mid = static_cast<long>(y) * w;
    const long down = static_cast<long>(y < h - 1 ? y + 1 : h - 1) * w;
    for (int x = 0; x < w; ++x) {
      const int l = x > 0 ? x - 1 : 0;
      const int r = x < w - 1 ? x + 1 : w - 1;
      const u8* c = src + (mid + x) * 4;
      double high[4];
      for (int ch = 0; ch < 4; ++ch) {
        // The mean of the four direct neighbours, without the centre; at the border the pixel
        // itself stands in for a missing one.
        const double blur = (src[(up + x) * 4 + ch] + src[(down + x) * 4 + ch] + src[(mid + l) * 4 + ch] + src[(mid + r) * 4 + ch]) / 4.0;
        high[ch] = c[ch] - blur;
      }
      const double lum = 0.299 * high[0] + 0.587 * high[1] + 0.114 * high[2];
      const double contrast = (lum < 0 ? -lum : lum) / 255.0;
      // Strong local contrast is sharpened less, down to half the strength. A grey pixel of 100
      // among 90s at strength 1 has contrast 10 / 255, so a ≈ 0.98 and the result is 110.
      const double a = strength * (1.0 - contrast * 0.5);
      u8* o = out + (mid + x) * 4;
      for (int ch = 0; ch < 4; ++ch) o[ch] = byte_of(c[ch] + high[ch] * a);
    }
  }
}

// Returns 1 once `out` is written and 0 when it was left untouched: for an empty size, or when
// neither side grows. One side may shrink as long as the other grows.
int vx_upscale(const u8* src, int sw, int sh, int dw, int dh, int quality, double sharpening, u8* out, u8* scratch) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 0;
  if (dw <= sw && dh <= sh) return 0;
  u8* region = reinterpret_cast<u8*>((reinterpret_cast<unsigned long>(scratch) + 15) & ~15UL);
  const long rows = table_bytes(sw, dw);
  const long columns = table_bytes(sh, dh) + (sw > dw ? sw : dw) * 16L;
  long region_bytes = rows > columns ? rows : columns;
  if (region_bytes < align16(dw * 12L)) region_bytes = align16(dw * 12L);
  u8* h_pass = region + region_bytes;
  u8* lanczos_out = h_pass + align16(static_cast<long>(dw) * sh * 4);
  u8* edges = lanczos_out + align16(static_cast<long>(dw) * dh * 4);
  // Each pass rebuilds its table in `region`, which is free again when the pass returns; the edge
  // pass then keeps its greys there.
  lanczos_rows(src, sw, sh, dw, h_pass, region);
  if (quality == 0) {
    lanczos_columns(h_pass, dw, sh, dh, out, region);
    return 1;
  }
  lanczos_columns(h_pass, dw, sh, dh, lanczos_out, region);
  vx_upscale_edges(lanczos_out, dw, dh, edges, reinterpret_cast<int*>(region));
  // Only quality 2 sharpens; any other non-zero quality ends with the refinement.
  const bool sharpen = quality == 2 && sharpening > 0.01;
  // With sharpening to come, the refined picture overwrites the edge map. That works because each
  // pixel's edge bytes are read before they are replaced and no other pixel needs them.
  vx_upscale_edge_directed(lanczos_out, edges, dw, dh, sharpen ? edges : out);
  if (sharpen) vx_upscale_sharpen(edges, dw, dh, sharpening, out);
  return 1;
}
