// Block motion between two RGBA frames and the warp along it, compiled to WebAssembly for the page
// and natively for its unit tests. Frames are 8-bit RGBA, rows top to bottom; a field holds two
// 32-bit floats per block (dx, dy), blocks in row order.
#pragma once

#include "wasm_export.hpp"

// Bytes of scratch that vx_flow_field needs for a w × h pair.
VX_WASM_EXPORT(vx_flow_scratch_bytes) long vx_flow_scratch_bytes(int w, int h, int block, int levels);

// The level-0 field of ⌈w / block⌉ × ⌈h / block⌉ vectors saying where each block of `a` lies in `b`.
VX_WASM_EXPORT(vx_flow_field)
void vx_flow_field(const unsigned char* a, const unsigned char* b, int w, int h, int block, int radius, int levels, float* out, unsigned char* scratch);

// The frame at fraction t (0 = a, 1 = b): both frames moved along the field towards t and blended.
VX_WASM_EXPORT(vx_flow_warp)
void vx_flow_warp(const unsigned char* a, const unsigned char* b, int w, int h, const float* field, int fw, int fh, int block, double t, unsigned char* out);
