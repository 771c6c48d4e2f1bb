// Growing and shrinking of mask mattes by a disc, from the exact squared Euclidean distance to the
// nearest pixel of the set that spreads (the seeds): per column the distance to the nearest seed
// (two scans, row by row), then per row Felzenszwalb and Huttenlocher's lower envelope of the
// parabolas (x - q)² + g[q]²; each parabola then fills the pixels of its stretch of the envelope
// that lie within the radius. Linear in the pixels whatever the radius. The script reference
// (mask-matte.ts) follows the same steps in the same arithmetic, so both give the same pixels.
#include "wasm_export.hpp"

using u8 = unsigned char;
using u16 = unsigned short;
using i32 = int;

namespace {

// Far enough that no intersection of parabolas inside a frame reaches it.
constexpr double kFar = 1e20;

inline double sq(double x) { return x * x; }

// Whether the parabola of column q can matter to the row: its column distance within the radius,
// and not inside a run of seeds (a run's ends are nearer to every pixel outside it).
inline bool enters(const u16* g, int n, int q, u16 none) {
  if (g[q] >= none) return false;
  if (g[q] != 0) return true;
  return q == 0 || q == n - 1 || g[q - 1] != 0 || g[q + 1] != 0;
}

// One row: pixels whose squared distance to a seed is at most `limit` take `value`. g holds the
// row's column distances; v and z are scratch of n and n + 1 entries.
void row_pass(const u16* g, int n, u16 none, double limit, u8* out, u8 value, i32* v, double* z) {
  int q = 0;
  while (q < n && !enters(g, n, q, none)) ++q;
  if (q == n) return;
  int k = 0;
  v[0] = q;
  z[0] = -kFar;
  z[1] = kFar;
  for (++q; q < n; ++q) {
    if (!enters(g, n, q, none)) continue;
    const double fq = sq(g[q]) + sq(q);
    double s = (fq - (sq(g[v[k]]) + sq(v[k]))) / (2.0 * q - 2.0 * v[k]);
    while (s <= z[k]) {
      --k;
      s = (fq - (sq(g[v[k]]) + sq(v[k]))) / (2.0 * q - 2.0 * v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFar;
  }
  // Parabola j is the lowest for the pixels x with z[j] < x <= z[j + 1]; of those, the ones within
  // the limit are |x - v[j]| <= floor(sqrt(limit - g²)).
  for (int j = 0; j <= k; ++j) {
    const double lo = z[j] < 0.0 ? 0.0 : __builtin_floor(z[j]) + 1.0;
    const double hi = z[j + 1] > n - 1 ? n - 1 : __builtin_floor(z[j + 1]);
    const double reach = __builtin_floor(__builtin_sqrt(limit - sq(g[v[j]])));
    const double from = lo > v[j] - reach ? lo : v[j] - reach;
    const double to = hi < v[j] + reach ? hi : v[j] + reach;
    for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) out[x] = value;
  }
}

}  // namespace

// Bytes of scratch that vx_mask_expand needs for a w × h frame.
VX_WASM_EXPORT(vx_mask_scratch_bytes) int vx_mask_scratch_bytes(int w, int h) {
  return (w + 1) * 8 + w * 4 + w * h * 2 + 64;
}

// Grows (r > 0: pixels within r of an alpha above 128 become 255) or shrinks (r < 0: pixels within
// |r| of an alpha below 128 become 0) the alpha bytes of a w × h matte in place. `scratch` holds
// vx_mask_scratch_bytes(w, h) bytes, 8-byte aligned. |r| is taken as at most 65534.
VX_WASM_EXPORT(vx_mask_expand) void vx_mask_expand(u8* alpha, int w, int h, int r, u8* scratch) {
  if (r == 0 || w <= 0 || h <= 0) return;
  const bool grow = r > 0;
  const int radius = r > 0 ? (r < 65534 ? r : 65534) : (-r < 65534 ? -r : 65534);
  const double limit = sq(radius);
  // Column distances beyond the radius cannot bring a pixel within it: they are all "none".
  const u16 none = static_cast<u16>(radius + 1);
  const u8 value = grow ? 255 : 0;
  double* z = reinterpret_cast<double*>(scratch);
  i32* v = reinterpret_cast<i32*>(z + w + 1);
  u16* g = reinterpret_cast<u16*>(v + w);
  // Column pass, row by row: distance to the nearest seed above, then below. The seeds themselves
  // (distance 0) take the value here.
  for (int y = 0; y < h; ++y) {
    u8* a = alpha + static_cast<long>(y) * w;
    u16* row = g + static_cast<long>(y) * w;
    const u16* up = y > 0 ? row - w : nullptr;
    for (int x = 0; x < w; ++x) {
      if (grow ? a[x] > 128 : a[x] < 128) {
        row[x] = 0;
        a[x] = value;
      } else {
        row[x] = up && up[x] < none ? static_cast<u16>(up[x] + 1) : none;
      }
    }
  }
  for (int y = h - 2; y >= 0; --y) {
    u16* row = g + static_cast<long>(y) * w;
    const u16* down = row + w;
    for (int x = 0; x < w; ++x) {
      if (down[x] < none && down[x] + 1 < row[x]) row[x] = static_cast<u16>(down[x] + 1);
    }
  }
  for (int y = 0; y < h; ++y) {
    row_pass(g + static_cast<long>(y) * w, w, none, limit, alpha + static_cast<long>(y) * w, value, v, z);
  }
}
