// Radix-2 FFT kernel of 32-bit float frames, compiled to WebAssembly for the page and natively for
// its unit tests. Arrays cross the boundary as handles: the address of an ArrayHeader whose second
// word is the address of the first element and whose third word is the byte length.
#pragma once

#include "wasm_export.hpp"

namespace vx_fft {

using usize = decltype(sizeof(0));
using u32 = unsigned int;

struct ArrayHeader {
  usize reserved;
  usize dataStart;
  usize byteLength;
};

// The last message reported through abort (natively; in WebAssembly the host throws instead).
const char16_t* lastAbortMessage();

}  // namespace vx_fft

VX_WASM_EXPORT(init) void vx_fft_init(vx_fft::u32 n);
VX_WASM_EXPORT(getSize) vx_fft::u32 vx_fft_get_size();
VX_WASM_EXPORT(forward) void vx_fft_forward(vx_fft::ArrayHeader* input, vx_fft::ArrayHeader* real, vx_fft::ArrayHeader* imag);
VX_WASM_EXPORT(inverse) void vx_fft_inverse(vx_fft::ArrayHeader* real, vx_fft::ArrayHeader* imag, vx_fft::ArrayHeader* output);
VX_WASM_EXPORT(getMagnitude) void vx_fft_get_magnitude(vx_fft::ArrayHeader* real, vx_fft::ArrayHeader* imag, vx_fft::ArrayHeader* out);
VX_WASM_EXPORT(getMagnitudeAndPhase)
void vx_fft_get_magnitude_and_phase(vx_fft::ArrayHeader* real, vx_fft::ArrayHeader* imag, vx_fft::ArrayHeader* magnitudes,
                                    vx_fft::ArrayHeader* phases);
VX_WASM_EXPORT(fromMagnitudeAndPhase)
void vx_fft_from_magnitude_and_phase(vx_fft::ArrayHeader* magnitudes, vx_fft::ArrayHeader* phases, vx_fft::ArrayHeader* real,
                                     vx_fft::ArrayHeader* imag);
VX_WASM_EXPORT(applyHannWindow) void vx_fft_apply_hann_window(vx_fft::ArrayHeader* input, vx_fft::ArrayHeader* output);
// One frame of spectral noise reduction: Hann window, forward transform, each bin's magnitude m
// replaced by max(m - subtract, floor) * (1 - smoothing) + m * smoothing with its phase kept, the
// conjugate-symmetric spectrum rebuilt without the bin at n/2, inverse transform, window again.
VX_WASM_EXPORT(reduceFrame)
void vx_fft_reduce_frame(vx_fft::ArrayHeader* frame, vx_fft::ArrayHeader* subtract, vx_fft::ArrayHeader* floor, float smoothing,
                         vx_fft::ArrayHeader* output);
VX_WASM_EXPORT(allocateF32) vx_fft::ArrayHeader* vx_fft_allocate_f32(vx_fft::u32 length);
VX_WASM_EXPORT(allocateU32) vx_fft::ArrayHeader* vx_fft_allocate_u32(vx_fft::u32 length);
