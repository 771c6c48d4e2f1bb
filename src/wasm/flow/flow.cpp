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

namespace {

using u8 = unsigned char;

struct Level {
  int w;
  int h;
  int bw;
  int bh;
  int radius;
  const u8* rgba_a;
  const u8* rgba_b;
  int* grey_a;
  int* grey_b;
  float* field;
};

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

void half(const u8* src, int w, int h, u8* dst, int dw, int dh) {
  for (int y = 0; y < dh; ++y) {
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
int block_cost(const Level& l, int block, int x, int y, int dx, int dy, int cap) {
  int sum = 0;
  const bool inside = x >= 0 && y >= 0 && x + block <= l.w && y + block <= l.h && x + dx >= 0 && y + dy >= 0 && x + dx + block <= l.w && y + dy + block <= l.h;
  if (inside) {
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

void search(const Level& l, int block, int x, int y, int gx, int gy, int r, int* out_dx, int* out_dy) {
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

void vx_flow_field(const u8* a, const u8* b, int w, int h, int block, int radius, int levels, float* out, u8* scratch) {
  if (w <= 0 || h <= 0 || block <= 0 || levels <= 0) return;
  Level ls[16];
  if (levels > 16) levels = 16;
  u8* p = reinterpret_cast<u8*>((reinterpret_cast<unsigned long>(scratch) + 7) & ~7UL);
  for (int k = 0; k < levels; ++k) {
    Level& l = ls[k];
    l.w = level_size(w, k);
    l.h = level_size(h, k);
    l.bw = ceil_div(l.w, block);
    l.bh = ceil_div(l.h, block);
    l.radius = ceil_div(radius, k + 1);
    if (k == 0) {
      l.rgba_a = a;
      l.rgba_b = b;
    } else {
      u8* ra = p;
      p += align8(static_cast<long>(l.w) * l.h * 4);
      u8* rb = p;
      p += align8(static_cast<long>(l.w) * l.h * 4);
      half(ls[k - 1].rgba_a, ls[k - 1].w, ls[k - 1].h, ra, l.w, l.h);
      half(ls[k - 1].rgba_b, ls[k - 1].w, ls[k - 1].h, rb, l.w, l.h);
      l.rgba_a = ra;
      l.rgba_b = rb;
    }
    l.grey_a = reinterpret_cast<int*>(p);
    p += static_cast<long>(l.w) * l.h * 4;
    l.grey_b = reinterpret_cast<int*>(p);
    p += static_cast<long>(l.w) * l.h * 4;
    to_grey(l.rgba_a, l.w * l.h, l.grey_a);
    to_grey(l.rgba_b, l.w * l.h, l.grey_b);
    l.field = k == 0 ? out : reinterpret_cast<float*>(p);
    p += align8(static_cast<long>(l.bw) * l.bh * 8);
  }
  for (int k = levels - 1; k >= 0; --k) {
    const Level& l = ls[k];
    const Level* up = k + 1 < levels ? &ls[k + 1] : nullptr;
    for (int by = 0; by < l.bh; ++by) {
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
}

namespace {

inline double sample(const u8* img, int w, int h, double fx, double fy, int c) {
  const double flx = __builtin_floor(fx);
  const double fly = __builtin_floor(fy);
  int x0 = static_cast<int>(flx);
  int y0 = static_cast<int>(fly);
  x0 = x0 < 0 ? 0 : (x0 > w - 1 ? w - 1 : x0);
  y0 = y0 < 0 ? 0 : (y0 > h - 1 ? h - 1 : y0);
  const int x1 = x0 + 1 < w - 1 ? x0 + 1 : w - 1;
  const int y1 = y0 + 1 < h - 1 ? y0 + 1 : h - 1;
  const double wx = fx - flx;
  const double wy = fy - fly;
  const double p00 = img[(y0 * w + x0) * 4 + c];
  const double p10 = img[(y0 * w + x1) * 4 + c];
  const double p01 = img[(y1 * w + x0) * 4 + c];
  const double p11 = img[(y1 * w + x1) * 4 + c];
  const double top = p00 * (1 - wx) + p10 * wx;
  const double bottom = p01 * (1 - wx) + p11 * wx;
  return top * (1 - wy) + bottom * wy;
}

// Uint8ClampedArray's store: clamped to 0 … 255, rounded to nearest, ties to even.
inline u8 clamp_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<u8>(__builtin_rint(v));
}

}  // namespace

void vx_flow_warp(const u8* a, const u8* b, int w, int h, const float* field, int fw, int fh, int block, double t, u8* out) {
  for (int y = 0; y < h; ++y) {
    const int by = y / block < fh - 1 ? y / block : fh - 1;
    for (int x = 0; x < w; ++x) {
      const int bx = x / block < fw - 1 ? x / block : fw - 1;
      const double dx = field[(by * fw + bx) * 2];
      const double dy = field[(by * fw + bx) * 2 + 1];
      const double ax = x - dx * t;
      const double ay = y - dy * t;
      const double cx = x + dx * (1 - t);
      const double cy = y + dy * (1 - t);
      u8* o = out + (y * w + x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = clamp_byte(sample(a, w, h, ax, ay, c) * (1 - t) + sample(b, w, h, cx, cy, c) * t);
      o[3] = 255;
    }
  }
}
