// Block motion between two RGBA frames by pyramidal block matching, and the warp that blends the
// two frames along it to an in-between moment. The script reference (optical-flow.ts) takes the
// same steps in the same arithmetic, so both give the same vectors and the same pixels.
//
// Matching: grey = 0.299 R + 0.587 G + 0.114 B, held exactly as 1000 times that (a whole number); the
// cost of a displacement is the sum of absolute grey differences over the block, 128 for a pixel
// outside either frame. Whole numbers add up exactly in any order, so the rows of a block inside
// both frames are summed eight lanes at a time where the build has SIMD. The search
// tests a grid of even offsets around the guess, then walks the eight neighbours of the best once;
// only a strictly lower cost replaces the best, so a sum can stop as soon as it reaches the best.
#include "flow/flow.hpp"

// Natively on x86-64 the two inner loops are built twice, for AVX2 and for the baseline, and the
// processor's own is chosen at start. No contraction of multiply and add is enabled either way, so
// both give the same numbers as the WebAssembly build.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VX_FLOW_HOT __attribute__((target_clones("avx2", "default")))
#else
#define VX_FLOW_HOT
#endif

namespace {

using u8 = unsigned char;

using Level = VxFlowLevel;

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int level_size(int size, int k) {
  for (int i = 0; i < k; ++i) size = size / 2 < 1 ? 1 : size / 2;
  return size;
}
inline long align8(long n) { return (n + 7) & ~7L; }

void to_grey(const u8* rgba, int count, int* grey) {
  for (int i = 0; i < count; ++i) {
    const u8* p = rgba + i * 4;
    grey[i] = 299 * p[0] + 587 * p[1] + 114 * p[2];
  }
}

constexpr int kOutside = 128 * 1000;

#if defined(__GNUC__) && !defined(__wasm__)
// Natively, the rows of a block of 8 or 16 columns are summed eight lanes at a time in vector
// registers. Whole numbers: the same sums as one at a time.
#define VX_FLOW_VECTORS 1
typedef int Lanes __attribute__((vector_size(32)));

// The whole block is summed before the one comparison with `cap`: a block of 8 × 8 costs less so
// than stopping early. (Vectors only inside the function: passing them would depend on the build's
// instruction set.)
template <int Columns>
inline __attribute__((always_inline)) int inside_cost(const int* ga, const int* gb, int stride, int rows) {
  Lanes total = {};
  for (int row = 0; row < rows; ++row) {
    for (int c = 0; c < Columns; c += 8) {
      Lanes a;
      Lanes b;
      __builtin_memcpy(&a, ga + c, sizeof a);
      __builtin_memcpy(&b, gb + c, sizeof b);
      const Lanes d = a - b;
      total += d < 0 ? -d : d;
    }
    ga += stride;
    gb += stride;
  }
  return total[0] + total[1] + total[2] + total[3] + total[4] + total[5] + total[6] + total[7];
}
#endif

// Rows y0 … y1 of the half-size frame (dw wide) of src.
void half(const u8* src, int w, int h, u8* dst, int dw, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const int y0 = 2 * y < h - 1 ? 2 * y : h - 1;
    const int y1 = 2 * y + 1 < h - 1 ? 2 * y + 1 : h - 1;
    for (int x = 0; x < dw; ++x) {
      const int x0 = 2 * x < w - 1 ? 2 * x : w - 1;
      const int x1 = 2 * x + 1 < w - 1 ? 2 * x + 1 : w - 1;
      u8* out = dst + (y * dw + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const int sum = src[(y0 * w + x0) * 4 + c] + src[(y0 * w + x1) * 4 + c] + src[(y1 * w + x0) * 4 + c] + src[(y1 * w + x1) * 4 + c];
        out[c] = static_cast<u8>(sum / 4);
      }
      out[3] = 255;
    }
  }
}

// The cost of block origin (x, y) displaced by (dx, dy), or a value at least `cap` once it reaches it.
inline __attribute__((always_inline)) int block_cost(const Level& l, int block, int x, int y, int dx, int dy, int cap) {
  int sum = 0;
  const bool inside = x >= 0 && y >= 0 && x + block <= l.w && y + block <= l.h && x + dx >= 0 && y + dy >= 0 && x + dx + block <= l.w && y + dy + block <= l.h;
  if (inside) {
#ifdef VX_FLOW_VECTORS
    const int* ga = l.grey_a + y * l.w + x;
    const int* gb = l.grey_b + (y + dy) * l.w + x + dx;
    if (block == 8) return inside_cost<8>(ga, gb, l.w, block);
    if (block == 16) return inside_cost<16>(ga, gb, l.w, block);
#endif
    for (int row = 0; row < block; ++row) {
      const int* ga = l.grey_a + (y + row) * l.w + x;
      const int* gb = l.grey_b + (y + row + dy) * l.w + x + dx;
      int part = 0;
      for (int col = 0; col < block; ++col) {
        const int d = ga[col] - gb[col];
        part += d < 0 ? -d : d;
      }
      sum += part;
      if (sum >= cap) return sum;
    }
    return sum;
  }
  for (int row = 0; row < block; ++row) {
    const int ay = y + row;
    const int by = ay + dy;
    for (int col = 0; col < block; ++col) {
      const int ax = x + col;
      const int bx = ax + dx;
      if (ax < 0 || ax >= l.w || ay < 0 || ay >= l.h || bx < 0 || bx >= l.w || by < 0 || by >= l.h) {
        sum += kOutside;
      } else {
        const int d = l.grey_a[ay * l.w + ax] - l.grey_b[by * l.w + bx];
        sum += d < 0 ? -d : d;
      }
    }
    if (sum >= cap) return sum;
  }
  return sum;
}

inline __attribute__((always_inline)) void search(const Level& l, int block, int x, int y, int gx, int gy, int r, int* out_dx, int* out_dy) {
  int best = 0x7fffffff;
  int bdx = 0;
  int bdy = 0;
  for (int dy = -r; dy <= r; dy += 2) {
    for (int dx = -r; dx <= r; dx += 2) {
      const int cost = block_cost(l, block, x, y, gx + dx, gy + dy, best);
      if (cost < best) {
        best = cost;
        bdx = gx + dx;
        bdy = gy + dy;
      }
    }
  }
  for (int ny = -1; ny <= 1; ++ny) {
    for (int nx = -1; nx <= 1; ++nx) {
      if (nx == 0 && ny == 0) continue;
      const int tx = bdx + nx;
      const int ty = bdy + ny;
      const int cost = block_cost(l, block, x, y, tx, ty, best);
      if (cost < best) {
        best = cost;
        bdx = tx;
        bdy = ty;
      }
    }
  }
  *out_dx = bdx;
  *out_dy = bdy;
}

// Math.round of the script for the guesses (whole numbers here, but kept for the same answer).
inline int round_half_up(double v) { return static_cast<int>(__builtin_floor(v + 0.5)); }

}  // namespace

long vx_flow_scratch_bytes(int w, int h, int block, int levels) {
  long total = 0;
  for (int k = 0; k < levels; ++k) {
    const long lw = level_size(w, k);
    const long lh = level_size(h, k);
    if (k > 0) total += 2 * align8(lw * lh * 4);
    total += 2 * lw * lh * 4;
    total += align8(static_cast<long>(ceil_div(lw, block)) * ceil_div(lh, block) * 8);
  }
  return total + 64;
}

void vx_flow_layout(const u8* a, const u8* b, int w, int h, int block, int radius, int levels, float* out, u8* scratch,
                    VxFlowPyramid* pyramid) {
  if (levels > kVxFlowMaxLevels) levels = kVxFlowMaxLevels;
  pyramid->levels = w <= 0 || h <= 0 || block <= 0 || levels <= 0 ? 0 : levels;
  pyramid->block = block;
  u8* p = reinterpret_cast<u8*>((reinterpret_cast<unsigned long>(scratch) + 7) & ~7UL);
  for (int k = 0; k < pyramid->levels; ++k) {
    Level& l = pyramid->level[k];
    l.w = level_size(w, k);
    l.h = level_size(h, k);
    l.bw = ceil_div(l.w, block);
    l.bh = ceil_div(l.h, block);
    l.radius = ceil_div(radius, k + 1);
    if (k == 0) {
      l.rgba_a = a;
      l.rgba_b = b;
      l.half_a = l.half_b = nullptr;
    } else {
      l.rgba_a = l.half_a = p;
      p += align8(static_cast<long>(l.w) * l.h * 4);
      l.rgba_b = l.half_b = p;
      p += align8(static_cast<long>(l.w) * l.h * 4);
    }
    l.grey_a = reinterpret_cast<int*>(p);
    p += static_cast<long>(l.w) * l.h * 4;
    l.grey_b = reinterpret_cast<int*>(p);
    p += static_cast<long>(l.w) * l.h * 4;
    l.field = k == 0 ? out : reinterpret_cast<float*>(p);
    p += align8(static_cast<long>(l.bw) * l.bh * 8);
  }
}

void vx_flow_make_rows(const VxFlowPyramid* pyramid, int k, int y0, int y1) {
  const Level& l = pyramid->level[k];
  if (y1 > l.h) y1 = l.h;
  if (y0 >= y1) return;
  if (k > 0) {
    const Level& up = pyramid->level[k - 1];
    half(up.rgba_a, up.w, up.h, l.half_a, l.w, y0, y1);
    half(up.rgba_b, up.w, up.h, l.half_b, l.w, y0, y1);
  }
  const long first = static_cast<long>(y0) * l.w;
  const int count = (y1 - y0) * l.w;
  to_grey(l.rgba_a + first * 4, count, l.grey_a + first);
  to_grey(l.rgba_b + first * 4, count, l.grey_b + first);
}

VX_FLOW_HOT void vx_flow_search_rows(const VxFlowPyramid* pyramid, int k, int by0, int by1) {
  const Level& l = pyramid->level[k];
  const int block = pyramid->block;
  const Level* up = k + 1 < pyramid->levels ? &pyramid->level[k + 1] : nullptr;
  if (by1 > l.bh) by1 = l.bh;
  for (int by = by0; by < by1; ++by) {
    for (int bx = 0; bx < l.bw; ++bx) {
      int gx = 0;
      int gy = 0;
      if (up) {
        const int ux = bx / 2 < up->bw - 1 ? bx / 2 : up->bw - 1;
        const int uy = by / 2 < up->bh - 1 ? by / 2 : up->bh - 1;
        gx = round_half_up(2.0 * up->field[(uy * up->bw + ux) * 2]);
        gy = round_half_up(2.0 * up->field[(uy * up->bw + ux) * 2 + 1]);
      }
      int dx = 0;
      int dy = 0;
      search(l, block, bx * block, by * block, gx, gy, l.radius, &dx, &dy);
      l.field[(by * l.bw + bx) * 2] = static_cast<float>(dx);
      l.field[(by * l.bw + bx) * 2 + 1] = static_cast<float>(dy);
    }
  }
}

void vx_flow_field(const u8* a, const u8* b, int w, int h, int block, int radius, int levels, float* out, u8* scratch) {
  VxFlowPyramid pyramid;
  vx_flow_layout(a, b, w, h, block, radius, levels, out, scratch, &pyramid);
  for (int k = 0; k < pyramid.levels; ++k) vx_flow_make_rows(&pyramid, k, 0, pyramid.level[k].h);
  for (int k = pyramid.levels - 1; k >= 0; --k) vx_flow_search_rows(&pyramid, k, 0, pyramid.level[k].bh);
}

namespace {

// Where a frame is sampled for one pixel: the four neighbours of (fx, fy), clamped to the frame, and
// the weights between them. The same for the three colour channels.
struct Tap {
  const u8* p00;
  const u8* p10;
  const u8* p01;
  const u8* p11;
  double wx;
  double wy;
};

inline Tap tap(const u8* img, int w, int h, double fx, double fy) {
  const double flx = __builtin_floor(fx);
  const double fly = __builtin_floor(fy);
  int x0 = static_cast<int>(flx);
  int y0 = static_cast<int>(fly);
  x0 = x0 < 0 ? 0 : (x0 > w - 1 ? w - 1 : x0);
  y0 = y0 < 0 ? 0 : (y0 > h - 1 ? h - 1 : y0);
  const int x1 = x0 + 1 < w - 1 ? x0 + 1 : w - 1;
  const int y1 = y0 + 1 < h - 1 ? y0 + 1 : h - 1;
  return {img + (y0 * w + x0) * 4, img + (y0 * w + x1) * 4, img + (y1 * w + x0) * 4, img + (y1 * w + x1) * 4, fx - flx, fy - fly};
}

// The bilinear sample of channel c.
inline double sample(const Tap& s, int c) {
  const double top = s.p00[c] * (1 - s.wx) + s.p10[c] * s.wx;
  const double bottom = s.p01[c] * (1 - s.wx) + s.p11[c] * s.wx;
  return top * (1 - s.wy) + bottom * s.wy;
}

// Uint8ClampedArray's store: clamped to 0 … 255, rounded to nearest, ties to even.
inline u8 clamp_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<u8>(__builtin_rint(v));
}

}  // namespace

void vx_flow_warp(const u8* a, const u8* b, int w, int h, const float* field, int fw, int fh, int block, double t, u8* out) {
  vx_flow_warp_rows(a, b, w, h, field, fw, fh, block, t, out, 0, h);
}

VX_FLOW_HOT void vx_flow_warp_rows(const u8* a, const u8* b, int w, int h, const float* field, int fw, int fh, int block,
                                   double t, u8* out, int y0, int y1) {
  if (y1 > h) y1 = h;
  for (int y = y0 < 0 ? 0 : y0; y < y1; ++y) {
    const int by = y / block < fh - 1 ? y / block : fh - 1;
    for (int x = 0; x < w; ++x) {
      const int bx = x / block < fw - 1 ? x / block : fw - 1;
      const double dx = field[(by * fw + bx) * 2];
      const double dy = field[(by * fw + bx) * 2 + 1];
      const double ax = x - dx * t;
      const double ay = y - dy * t;
      const double cx = x + dx * (1 - t);
      const double cy = y + dy * (1 - t);
      const Tap from_a = tap(a, w, h, ax, ay);
      const Tap from_b = tap(b, w, h, cx, cy);
      u8* o = out + (y * w + x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = clamp_byte(sample(from_a, c) * (1 - t) + sample(from_b, c) * t);
      o[3] = 255;
    }
  }
}
