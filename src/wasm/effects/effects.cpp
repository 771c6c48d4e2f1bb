// Per-pixel passes of the video effects over 8-bit RGBA with straight alpha, in place. Each kernel
// computes in double precision, in the same order of operations as the script reference, so both
// give the same pixels. Kernels that read neighbours take a copy of the frame made by the caller.
#include "wasm_export.hpp"

using u8 = unsigned char;

namespace {

inline double floor_d(double x) { return __builtin_floor(x); }
inline double min_d(double a, double b) { return a < b ? a : b; }
inline double max_d(double a, double b) { return a > b ? a : b; }

// Math.round of the script: halves go up.
inline double round_half_up(double x) {
  double f = floor_d(x);
  return (x - f >= 0.5) ? f + 1.0 : f;
}

// A typed-array write: NaN gives 0, the value is clamped to 0..255 and rounded to even on ties.
inline u8 to_byte(double v) {
  v = v > 0.0 ? v : 0.0;  // NaN too
  v = v < 255.0 ? v : 255.0;
  return static_cast<u8>(static_cast<int>(__builtin_rint(v)));
}

inline double smoothstep(double e0, double e1, double v) {
  double t = (v - e0) / (e1 - e0);
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

namespace {

// The sample at t of a line of len samples `step` apart from `at`, clamped to the line.
inline int edge_at(const u8* at, int step, int len, int t) {
  return at[static_cast<long>(t < 0 ? 0 : (t >= len ? len - 1 : t)) * step];
}

// Prefix sums of the line extended by n samples of its edge at both ends: out[t] is the sum of the
// extended line's first t samples, sample t of the extended line being the line's sample t - n.
inline void arm_sums(const u8* at, int step, int len, int n, int* out) {
  out[0] = 0;
  for (int t = 0; t < len + 2 * n; ++t) out[t + 1] = out[t] + edge_at(at, step, len, t - n);
}

}  // namespace

// Sharpening against the mean of a cross of arm length `radius` (the script's `sharpen`): arms of
// n = ceil(radius) pixels, the outermost weighed radius - (n - 1), samples past the edge taken from
// the edge; each of R, G, B becomes (1 + g)·centre − (g / W)·S with g = 4k·min(1, radius). `src` is
// the frame before the pass; `scratch` holds 2·w·h + max(w, h) + 2n + 1 ints when radius > 1.
VX_WASM_EXPORT(vx_sharpen)
void vx_sharpen(u8* __restrict d, const u8* __restrict src, int w, int h, double k, double radius, int* __restrict scratch) {
  if (w < 3 || h < 3) return;
  const int n = static_cast<int>(__builtin_ceil(radius));
  const double f = radius - (n - 1);
  const double weight = 4.0 * (n - 1) + 4.0 * f;
  const double g = 4.0 * k * min_d(1.0, radius);
  const double centre = 1.0 + g;
  const double around = g / weight;
  const int row = w * 4;
  if (n == 1) {
    for (int y = 1; y <= h - 2; ++y) {
      for (int x = 1; x <= w - 2; ++x) {
        const int i = y * row + x * 4;
        for (int c = 0; c < 3; ++c) {
          const int j = i + c;
          const double sum = static_cast<double>(src[j - row]) + src[j + row] + src[j - 4] + src[j + 4];
          d[j] = to_byte(centre * src[j] - around * (f * sum));
        }
      }
    }
    return;
  }
  int* full = scratch;
  int* outer = scratch + static_cast<long>(w) * h;
  int* line = outer + static_cast<long>(w) * h;
  for (int c = 0; c < 3; ++c) {
    for (int y = 1; y <= h - 2; ++y) {
      const u8* at = src + static_cast<long>(y) * row + c;
      arm_sums(at, 4, w, n, line);
      for (int x = 1; x <= w - 2; ++x) {
        const int i = x + n;
        const long p = static_cast<long>(y) * w + x;
        full[p] = line[i] - line[i - n + 1] + (line[i + n] - line[i + 1]);
        outer[p] = edge_at(at, 4, w, x - n) + edge_at(at, 4, w, x + n);
      }
    }
    for (int x = 1; x <= w - 2; ++x) {
      const u8* at = src + x * 4 + c;
      arm_sums(at, row, h, n, line);
      for (int y = 1; y <= h - 2; ++y) {
        const int i = y + n;
        const long p = static_cast<long>(y) * w + x;
        const double s = static_cast<double>(full[p]) + (line[i] - line[i - n + 1] + (line[i + n] - line[i + 1]));
        const double o = static_cast<double>(outer[p]) + (edge_at(at, row, h, y - n) + edge_at(at, row, h, y + n));
        const long j = static_cast<long>(y) * row + x * 4 + c;
        d[j] = to_byte(centre * src[j] - around * (s + f * o));
      }
    }
  }
}

VX_WASM_EXPORT(vx_vignette) void vx_vignette(u8* d, int w, int h, double s, double m, double f) {
  const double cx = w / 2.0;
  const double cy = h / 2.0;
  const double sqrt2 = 1.4142135623730951;
  for (int y = 0; y < h; ++y) {
    const double dy = (y - cy) / cy;
    u8* p = d + static_cast<long>(y) * w * 4;
    for (int x = 0; x < w; ++x, p += 4) {
      const double dx = (x - cx) / cx;
      const double dist = __builtin_sqrt(dx * dx + dy * dy) / sqrt2;
      const double g = 1.0 - smoothstep(m - f, m + f, dist) * s;
      p[0] = to_byte(round_half_up(p[0] * g));
      p[1] = to_byte(round_half_up(p[1] * g));
      p[2] = to_byte(round_half_up(p[2] * g));
    }
  }
}

VX_WASM_EXPORT(vx_chroma_key)
void vx_chroma_key(u8* d, int n, double kr, double kg, double kb, double t, double s) {
  for (int i = 0; i < n; i += 4) {
    const double dr = d[i] - kr;
    const double dg = d[i + 1] - kg;
    const double db = d[i + 2] - kb;
    const double dist = __builtin_sqrt(dr * dr + dg * dg + db * db);
    d[i + 3] = to_byte(round_half_up(d[i + 3] * smoothstep(t - s, t + s, dist)));
  }
}

VX_WASM_EXPORT(vx_temperature) void vx_temperature(u8* d, int n, double value) {
  const double t = value / 100.0;
  for (int i = 0; i < n; i += 4) {
    if (t > 0) {
      d[i] = to_byte(round_half_up(min_d(255.0, d[i] + 51.0 * t)));
      d[i + 1] = to_byte(round_half_up(min_d(255.0, d[i + 1] + 25.5 * t)));
      d[i + 2] = to_byte(round_half_up(max_d(0.0, d[i + 2] - 51.0 * t)));
    } else {
      d[i] = to_byte(round_half_up(max_d(0.0, d[i] + 51.0 * t)));
      d[i + 1] = to_byte(round_half_up(max_d(0.0, d[i + 1] + 12.75 * t)));
      d[i + 2] = to_byte(round_half_up(min_d(255.0, d[i + 2] - 51.0 * t)));
    }
  }
}

VX_WASM_EXPORT(vx_tint) void vx_tint(u8* d, int n, double value) {
  const double t = value / 100.0;
  for (int i = 0; i < n; i += 4) {
    d[i] = to_byte(d[i] + 25.5 * t);
    d[i + 1] = to_byte(d[i + 1] - 51.0 * t);
    d[i + 2] = to_byte(d[i + 2] + 25.5 * t);
  }
}

VX_WASM_EXPORT(vx_tonal) void vx_tonal(u8* d, int n, double shadows, double midtones, double highlights) {
  for (int i = 0; i < n; i += 4) {
    const double r = d[i] / 255.0;
    const double g = d[i + 1] / 255.0;
    const double b = d[i + 2] / 255.0;
    const double L = 0.299 * r + 0.587 * g + 0.114 * b;
    const double ws = 1.0 - smoothstep(0.0, 0.33, L);
    const double wh = smoothstep(0.66, 1.0, L);
    const double wm = max_d(0.0, 1.0 - ws - wh);
    const double o = 0.3 * (shadows * ws + midtones * wm + highlights * wh);
    d[i] = to_byte(round_half_up(min_d(255.0, max_d(0.0, (r + o) * 255.0))));
    d[i + 1] = to_byte(round_half_up(min_d(255.0, max_d(0.0, (g + o) * 255.0))));
    d[i + 2] = to_byte(round_half_up(min_d(255.0, max_d(0.0, (b + o) * 255.0))));
  }
}

// Sample offsets (dx, dy per sample, already rounded per pixel by the caller's formula) are not
// separable from the pixel position, so both blurs take their per-sample factors.
namespace {
template <typename At>
void sample_mean(u8* d, const u8* src, int w, int h, int n, At at) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      int count = 0;
      for (int k = 0; k < n; ++k) {
        int sx, sy;
        at(x, y, k, sx, sy);
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        const u8* s = src + (static_cast<long>(sy) * w + sx) * 4;
        r += s[0];
        g += s[1];
        b += s[2];
        a += s[3];
        ++count;
      }
      if (count == 0) continue;
      u8* p = d + (static_cast<long>(y) * w + x) * 4;
      p[0] = to_byte(round_half_up(r / count));
      p[1] = to_byte(round_half_up(g / count));
      p[2] = to_byte(round_half_up(b / count));
      p[3] = to_byte(round_half_up(a / count));
    }
  }
}
}  // namespace

// offsets: n doubles (signed distance along the angle); cos and sin of the angle.
VX_WASM_EXPORT(vx_motion_blur)
void vx_motion_blur(u8* d, const u8* src, int w, int h, const double* offsets, int n, double cs, double sn) {
  sample_mean(d, src, w, h, n, [&](int x, int y, int k, int& sx, int& sy) {
    sx = static_cast<int>(round_half_up(x + cs * offsets[k]));
    sy = static_cast<int>(round_half_up(y + sn * offsets[k]));
  });
}

// scales: n doubles; (cx, cy) the centre in pixels.
VX_WASM_EXPORT(vx_radial_blur)
void vx_radial_blur(u8* d, const u8* src, int w, int h, const double* scales, int n, double cx, double cy) {
  sample_mean(d, src, w, h, n, [&](int x, int y, int k, int& sx, int& sy) {
    sx = static_cast<int>(round_half_up(cx + (x - cx) * scales[k]));
    sy = static_cast<int>(round_half_up(cy + (y - cy) * scales[k]));
  });
}

// Red from the pixel (dx, dy) away and blue from (-dx, -dy) away, each clamped to the frame.
VX_WASM_EXPORT(vx_chromatic_aberration)
void vx_chromatic_aberration(u8* d, const u8* src, int w, int h, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  for (int y = 0; y < h; ++y) {
    const u8* reds = src + static_cast<long>(clamp(y + dy, h - 1)) * w * 4;
    const u8* blues = src + static_cast<long>(clamp(y - dy, h - 1)) * w * 4;
    u8* out = d + static_cast<long>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      out[x * 4] = reds[clamp(x + dx, w - 1) * 4];
      out[x * 4 + 2] = blues[clamp(x - dx, w - 1) * 4 + 2];
    }
  }
}

// Three 256-entry tables per channel, master table applied after: out = master[channel[v]].
VX_WASM_EXPORT(vx_curves) void vx_curves(u8* __restrict d, int n, const u8* __restrict tables) {
  const u8* master = tables;
  const u8* red = tables + 256;
  const u8* green = tables + 512;
  const u8* blue = tables + 768;
  for (int i = 0; i < n; i += 4) {
    d[i] = master[red[d[i]]];
    d[i + 1] = master[green[d[i + 1]]];
    d[i + 2] = master[blue[d[i + 2]]];
  }
}

// A 3D look-up table of `size` entries per axis, red fastest; trilinear, red then green then blue.
// `scratch` holds room for size³·3 doubles: the table's entries divided by 255, made once per call.
VX_WASM_EXPORT(vx_lut3d)
void vx_lut3d(u8* __restrict d, int n, const u8* __restrict lut, int size, double intensity,
              double* __restrict scratch) {
  const int entries = size * size * size * 3;
  for (int i = 0; i < entries; ++i) scratch[i] = lut[i] / 255.0;
  const double last = size - 1;
  const double keep = 1.0 - intensity;
  const int gs = size * 3;
  const int bs = size * size * 3;
  for (int i = 0; i < n; i += 4) {
    const double pr = (d[i] / 255.0) * last, pg = (d[i + 1] / 255.0) * last, pb = (d[i + 2] / 255.0) * last;
    const int r0 = static_cast<int>(floor_d(pr)), g0 = static_cast<int>(floor_d(pg)),
              b0 = static_cast<int>(floor_d(pb));
    const int dr = (r0 + 1 < size ? 1 : 0) * 3;
    const int dg = (g0 + 1 < size ? 1 : 0) * gs;
    const int db = (b0 + 1 < size ? 1 : 0) * bs;
    const double fr = pr - r0, fg = pg - g0, fb = pb - b0;
    const double* e = scratch + b0 * bs + g0 * gs + r0 * 3;
    for (int c = 0; c < 3; ++c) {
      const double* p = e + c;
      const double c00 = p[0] + (p[dr] - p[0]) * fr;
      const double c10 = p[dg] + (p[dg + dr] - p[dg]) * fr;
      const double c01 = p[db] + (p[db + dr] - p[db]) * fr;
      const double c11 = p[db + dg] + (p[db + dg + dr] - p[db + dg]) * fr;
      const double c0 = c00 + (c10 - c00) * fg;
      const double c1 = c01 + (c11 - c01) * fg;
      const double table = c0 + (c1 - c0) * fb;
      d[i + c] = to_byte(round_half_up(255.0 * ((d[i + c] / 255.0) * keep + table * intensity)));
    }
  }
}

#if defined(__wasm__)
// The start of free memory: the caller lays its buffers out from here.
extern "C" unsigned char __heap_base;
VX_WASM_EXPORT(vx_heap_base) unsigned char* vx_heap_base() { return &__heap_base; }
#endif

#include "effects/grade.hpp"

namespace {
grade::Held held;
}

// A run of colour steps in one pass (see grade.hpp): `prog` the step codes and their parameters,
// `tables` the per-channel tables (768 bytes each), `lut` the look-up table as made by vx_grade_lut.
VX_WASM_EXPORT(vx_grade)
void vx_grade(u8* d, int n, const float* prog, const u8* tables, const float* lut) {
  grade::run(d, n, prog, tables, lut, held);
}

// A 3D look-up table of bytes (red fastest, three per entry) as the fused pass reads it: four
// floats per entry, each a fraction of 255.
VX_WASM_EXPORT(vx_grade_lut) void vx_grade_lut(const u8* lut, int size, float* out) {
  const int entries = size * size * size;
  for (int i = 0; i < entries; ++i) {
    out[i * 4] = lut[i * 3] / 255.0f;
    out[i * 4 + 1] = lut[i * 3 + 1] / 255.0f;
    out[i * 4 + 2] = lut[i * 3 + 2] / 255.0f;
    out[i * 4 + 3] = 0.0f;
  }
}
