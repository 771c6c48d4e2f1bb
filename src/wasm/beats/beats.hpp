// Signal helpers of beat detection, compiled to WebAssembly for the page and natively for their
// unit tests. Arrays cross the boundary as plain addresses of their first element in module memory
// with a separate element count; the script form of the page computes the same values.
#pragma once

#include "wasm_export.hpp"

namespace vx_beats {

using usize = decltype(sizeof(0));
using u32 = unsigned int;
using i32 = int;

}  // namespace vx_beats

// Memory for arrays: a bump allocator; `resetAllocator` releases everything allocated so far.
VX_WASM_EXPORT(allocateF32) float* vx_beats_allocate_f32(vx_beats::u32 count);
VX_WASM_EXPORT(allocateI32) vx_beats::i32* vx_beats_allocate_i32(vx_beats::u32 count);
VX_WASM_EXPORT(resetAllocator) void vx_beats_reset_allocator();

// out[i] = sqrt(sum of squares of samples[i * hop .. i * hop + window - 1] / window), for `frames`
// frames; a frame stops at the end of the samples but is still divided by the whole window.
VX_WASM_EXPORT(computeRMSEnergies)
void vx_beats_compute_rms_energies(const float* samples, vx_beats::u32 sampleCount, vx_beats::u32 window,
                                   vx_beats::u32 hop, float* out, vx_beats::u32 frames);
// Centred moving average over `width` values, indices clamped to the ends, divided by `width`.
VX_WASM_EXPORT(smoothArray)
void vx_beats_smooth_array(const float* in, float* out, vx_beats::u32 count, vx_beats::u32 width);
// 0 for no values; the middle value, or the mean of the two middle values for an even count.
VX_WASM_EXPORT(calculateMedian) double vx_beats_calculate_median(const float* values, vx_beats::u32 count);
VX_WASM_EXPORT(calculateMean) double vx_beats_calculate_mean(const float* values, vx_beats::u32 count);
// Population standard deviation; 0 for no values.
VX_WASM_EXPORT(calculateStdDev) double vx_beats_calculate_std_dev(const float* values, vx_beats::u32 count);
// Per frame i, over energies [max(0, i - radius), min(count, i + radius)) with median m and mean u:
// (m + (u - m) * (1 - sensitivity)) * (1.5 - 0.5 * sensitivity).
VX_WASM_EXPORT(calculateAdaptiveThreshold)
void vx_beats_calculate_adaptive_threshold(const float* energies, vx_beats::u32 count, double sensitivity,
                                           vx_beats::u32 radius, float* out);
// Onset frames among 1 .. count - 2: a local rise above the threshold by more than 0.3 x the
// threshold over the previous frame, at least `minSpacing` frames after the previous onset.
// Writes the frames to `out` (room for count values) and returns how many there are.
VX_WASM_EXPORT(findPeaks)
vx_beats::u32 vx_beats_find_peaks(const float* energies, const float* thresholds, vx_beats::u32 count,
                                  vx_beats::u32 minSpacing, vx_beats::i32* out);
