// Block motion between two RGBA frames and the warp along it, compiled to WebAssembly for the page
// and natively for its unit tests and the shell's interpolation worker. Frames are 8-bit RGBA, rows
// top to bottom; a field holds two 32-bit floats per block (dx, dy), blocks in row order.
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

// The same work in parts, for callers that share it out between threads. vx_flow_layout places the
// pyramid in the scratch; then, level by level from 0 up, every row of the level is made
// (vx_flow_make_rows: the halved frames and their greys); then, from the coarsest level down, every
// block row of the level is searched (vx_flow_search_rows). Parts of one level may run at once;
// a level starts once the one it reads is whole. The field is vx_flow_field's, bit for bit. Rows of
// a warp (vx_flow_warp_rows) are independent of each other.
inline constexpr int kVxFlowMaxLevels = 16;

struct VxFlowLevel {
  int w;
  int h;
  int bw;
  int bh;
  int radius;
  const unsigned char* rgba_a;
  const unsigned char* rgba_b;
  unsigned char* half_a;  // the level's own halved frames (none at level 0)
  unsigned char* half_b;
  int* grey_a;
  int* grey_b;
  float* field;
};

struct VxFlowPyramid {
  int levels;  // 0 for a pair with nothing to match
  int block;
  VxFlowLevel level[kVxFlowMaxLevels];
};

void vx_flow_layout(const unsigned char* a, const unsigned char* b, int w, int h, int block, int radius, int levels, float* out,
                    unsigned char* scratch, VxFlowPyramid* pyramid);
void vx_flow_make_rows(const VxFlowPyramid* pyramid, int level, int y0, int y1);
void vx_flow_search_rows(const VxFlowPyramid* pyramid, int level, int by0, int by1);
void vx_flow_warp_rows(const unsigned char* a, const unsigned char* b, int w, int h, const float* field, int fw, int fh, int block,
                       double t, unsigned char* out, int y0, int y1);
