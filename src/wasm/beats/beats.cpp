// Signal helpers of beat detection (see beats.hpp). Freestanding: no libc; sums run in double
// precision in index order so that the script form gives bit-identical results.
#include "beats/beats.hpp"

namespace {

using vx_beats::i32;
using vx_beats::u32;
using vx_beats::usize;

#if defined(__wasm__)
extern "C" unsigned char __heap_base;
#else
alignas(16) unsigned char g_arena[usize{256} << 20];
#endif

// Zero means that no allocation has happened yet; the first call of allocate replaces it with the
// real start.
usize g_heapTop = 0;

usize heapStart() {
#if defined(__wasm__)
  return reinterpret_cast<usize>(&__heap_base);
#else
  return reinterpret_cast<usize>(g_arena);
#endif
}

void* allocate(usize bytes) {
  if (g_heapTop == 0) g_heapTop = heapStart();
  // Rounds the start up to a multiple of 16, so a top of 20 gives 32 and a top of 32 stays 32.
  const usize start = (g_heapTop + 15) & ~usize{15};
  const usize end = start + bytes;
#if defined(__wasm__)
  const usize available = __builtin_wasm_memory_size(0) * 65536;
  if (end > available) {
    // Memory grows in whole pages of 65536 bytes, so the shortfall is rounded up: one missing byte
    // already asks for one page.
    const usize pages = (end - available + 65535) / 65536;
    if (__builtin_wasm_memory_grow(0, pages) == static_cast<usize>(-1)) __builtin_trap();
  }
#else
  if (end > heapStart() + sizeof(g_arena)) __builtin_trap();
#endif
  g_heapTop = end;
  return reinterpret_cast<void*>(start);
}

double squareRoot(double x) { return __builtin_sqrt(x); }

// Sorts in place (insertion sort: the windows are at most a hundred values).
void sortAscending(float* values, u32 count) {
  for (u32 i = 1; i < count; i++) {
    const float v = values[i];
    u32 j = i;
    // Strictly greater, so equal values are not moved past each other and the scan stops early on
    // sorted input.
    while (j > 0 && values[j - 1] > v) {
      values[j] = values[j - 1];
      j--;
    }
    values[j] = v;
  }
}

double medianOfSorted(const float* sorted, u32 count) {
  if (count == 0) return 0;
  const u32 mid = count / 2;
  if (count % 2 == 1) return sorted[mid];
  return (static_cast<double>(sorted[mid - 1]) + static_cast<double>(sorted[mid])) / 2;
}

float* g_scratch = nullptr;
u32 g_scratchCapacity = 0;

// The buffer is shared and holds only the latest caller's values. Growing takes a new block
// without copying, and the old one stays occupied until the allocator is reset.
float* scratch(u32 count) {
  if (count > g_scratchCapacity) {
    g_scratch = static_cast<float*>(allocate(usize{count} * sizeof(float)));
    g_scratchCapacity = count;
  }
  return g_scratch;
}

}  // namespace

float* vx_beats_allocate_f32(u32 count) { return static_cast<float*>(allocate(usize{count} * sizeof(float))); }

i32* vx_beats_allocate_i32(u32 count) { return static_cast<i32*>(allocate(usize{count} * sizeof(i32))); }

void vx_beats_reset_allocator() {
  g_heapTop = heapStart();
  // The scratch block lies in the memory just released. If the pointer were kept, the next median
  // would write over arrays handed out after the reset.
  g_scratch = nullptr;
  g_scratchCapacity = 0;
}

void vx_beats_compute_rms_energies(const float* samples, u32 sampleCount, u32 window, u32 hop, float* out, u32 frames) {
  for (u32 i = 0; i < frames; i++) {
    const usize start = usize{i} * hop;
    const usize end = start + window < sampleCount ? start + window : sampleCount;
    double sum = 0;
    // A frame that starts at or past the last sample skips this loop and gets energy 0.
    for (usize k = start; k < end; k++) {
      const double v = samples[k];
      sum += v * v;
    }
    out[i] = static_cast<float>(squareRoot(sum / window));
  }
}

// The two arrays must not overlap, because later outputs still read earlier inputs.
void vx_beats_smooth_array(const float* in, float* out, u32 count, u32 width) {
  const i32 half = static_cast<i32>(width / 2);
  const i32 last = static_cast<i32>(count) - 1;
  for (i32 i = 0; i <= last; i++) {
    double sum = 0;
    for (i32 k = i - half; k <= i + half; k++) {
      // Signed indices let k fall below zero before it is clamped: with i = 0 and width 3, k runs
      // -1, 0, 1 and reads 0, 0, 1.
      const i32 at = k < 0 ? 0 : (k > last ? last : k);
      sum += in[at];
    }
    out[i] = static_cast<float>(sum / width);
  }
}

double vx_beats_calculate_median(const float* values, u32 count) {
  float* sorted = scratch(count);
  for (u32 i = 0; i < count; i++) sorted[i] = values[i];
  sortAscending(sorted, count);
  return medianOfSorted(sorted, count);
}

double vx_beats_calculate_mean(const float* values, u32 count) {
  if (count == 0) return 0;
  double sum = 0;
  for (u32 i = 0; i < count; i++) sum += values[i];
  return sum / count;
}

double vx_beats_calculate_std_dev(const float* values, u32 count) {
  if (count == 0) return 0;
  const double mean = vx_beats_calculate_mean(values, count);
  double sum = 0;
  for (u32 i = 0; i < count; i++) {
    const double d = values[i] - mean;
    sum += d * d;
  }
  return squareRoot(sum / count);
}

// Sensitivity 1 yields the plain median, and sensitivity 0 yields 1.5 times the mean. Each frame
// copies and sorts its window again, so the cost grows with both count and radius.
void vx_beats_calculate_adaptive_threshold(const float* energies, u32 count, double sensitivity, u32 radius,
                                           float* out) {
  for (u32 i = 0; i < count; i++) {
    const u32 start = i > radius ? i - radius : 0;
    const u32 end = i + radius < count ? i + radius : count;
    const double median = vx_beats_calculate_median(energies + start, end - start);
    const double mean = vx_beats_calculate_mean(energies + start, end - start);
    out[i] = static_cast<float>((median + (mean - median) * (1 - sensitivity)) * (1.5 - 0.5 * sensitivity));
  }
}

u32 vx_beats_find_peaks(const float* energies, const float* thresholds, u32 count, u32 minSpacing, i32* out) {
  u32 found = 0;
  i32 lastOnset = -1;
  // Written as f + 1 < count because count - 2 would wrap around for counts of 0 and 1.
  for (u32 f = 1; f + 1 < count; f++) {
    const double e = energies[f];
    const double previous = energies[f - 1];
    const double threshold = thresholds[f];
    // Strict against the previous frame but not the next, so a plateau is reported once, at its
    // first frame. Spacing is measured from the last accepted onset, so a higher peak that follows
    // too soon is dropped rather than replacing it.
    if (e > previous && e >= energies[f + 1] && e > threshold && e - previous > 0.3 * threshold &&
        (lastOnset < 0 || f - static_cast<u32>(lastOnset) >= minSpacing)) {
      out[found++] = static_cast<i32>(f);
      lastOnset = static_cast<i32>(f);
    }
  }
  return found;
}
