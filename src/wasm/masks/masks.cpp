// Growing and shrinking of mask mattes by a disc: an exact squared Euclidean distance transform
// (Felzenszwalb and Huttenlocher's lower envelope of parabolas, one pass per column and one per
// row, linear in the pixels) to the nearest pixel of the set that spreads, then a threshold at r².
// The script reference follows the same steps in the same arithmetic, so both give the same pixels.
#include "wasm_export.hpp"

using u8 = unsigned char;
using i32 = int;

namespace {

// Far enough that no distance inside a frame reaches it, small enough that sums stay in range.
constexpr double kFar = 1e20;

// One line of the transform: f (n values, stride apart in `line`) becomes its squared distance.
// v, z, work are scratch of n, n + 1 and n entries.
void transform_line(double* line, int n, int stride, int* v, double* z, double* work) {
  for (int q = 0; q < n; ++q) work[q] = line[q * stride];
  int k = 0;
  v[0] = 0;
  z[0] = -kFar;
  z[1] = kFar;
  for (int q = 1; q < n; ++q) {
    const double fq = work[q] + static_cast<double>(q) * q;
    double s = (fq - (work[v[k]] + static_cast<double>(v[k]) * v[k])) / (2.0 * q - 2.0 * v[k]);
    while (s <= z[k]) {
      --k;
      s = (fq - (work[v[k]] + static_cast<double>(v[k]) * v[k])) / (2.0 * q - 2.0 * v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kFar;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double d = q - v[k];
    line[q * stride] = d * d + work[v[k]];
  }
}

}  // namespace

// Bytes of scratch that vx_mask_expand needs after the matte for a w × h frame.
VX_WASM_EXPORT(vx_mask_scratch_bytes) int vx_mask_scratch_bytes(int w, int h) {
  const int n = w > h ? w : h;
  return w * h * 8 + n * 8 + (n + 1) * 8 + n * 4 + 64;
}

// Grows (r > 0: pixels within r of an alpha above 128 become 255) or shrinks (r < 0: pixels within
// |r| of an alpha below 128 become 0) the alpha bytes of a w × h matte in place. `scratch` holds
// vx_mask_scratch_bytes(w, h) bytes, 8-byte aligned.
VX_WASM_EXPORT(vx_mask_expand) void vx_mask_expand(u8* alpha, int w, int h, int r, u8* scratch) {
  if (r == 0 || w <= 0 || h <= 0) return;
  const bool grow = r > 0;
  const double limit = static_cast<double>(r) * r;
  const int n = w > h ? w : h;
  double* dist = reinterpret_cast<double*>(scratch);
  double* z = dist + static_cast<long>(w) * h;
  double* work = z + n + 1;
  i32* v = reinterpret_cast<i32*>(work + n);
  const long count = static_cast<long>(w) * h;
  for (long i = 0; i < count; ++i) {
    const bool seed = grow ? alpha[i] > 128 : alpha[i] < 128;
    dist[i] = seed ? 0.0 : kFar;
  }
  for (int x = 0; x < w; ++x) transform_line(dist + x, h, w, v, z, work);
  for (int y = 0; y < h; ++y) transform_line(dist + static_cast<long>(y) * w, w, 1, v, z, work);
  for (long i = 0; i < count; ++i) {
    if (dist[i] <= limit) alpha[i] = grow ? 255 : 0;
  }
}
