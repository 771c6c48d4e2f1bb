// Enlarging an 8-bit RGBA picture (rows top to bottom) to a larger size, compiled to WebAssembly
// for the page's upscaling worker and natively for its unit tests. Every pass reads one picture
// and writes another of 8-bit RGBA, as the stored result of each pass is a picture in its own right.
#pragma once

#include "wasm_export.hpp"

// Bytes of scratch that vx_upscale needs from sw × sh to dw × dh.
VX_WASM_EXPORT(vx_upscale_scratch_bytes) long vx_upscale_scratch_bytes(int sw, int sh, int dw, int dh);

// One Lanczos-3 pass along one axis: direction 0 resamples each row of the sw × sh source to dw
// pixels (out is dw × sh), direction 1 each column to dh pixels (out is sw × dh). `scratch` holds
// vx_upscale_scratch_bytes(sw, sh, dw, dh) bytes.
VX_WASM_EXPORT(vx_upscale_lanczos)
void vx_upscale_lanczos(const unsigned char* src, int sw, int sh, int dw, int dh, int direction, unsigned char* out, unsigned char* scratch);

// The Sobel edge map: red the gradient's strength, green its angle, blue and alpha the x and y
// gradients moved to 0 … 1. `rows` is scratch of 3 × w ints.
VX_WASM_EXPORT(vx_upscale_edges) void vx_upscale_edges(const unsigned char* src, int w, int h, unsigned char* out, int* rows);

// Softens stair-steps along strong edges: each such pixel is drawn towards the mean of its two
// neighbours along the edge. `out` may be `edges` itself (each pixel reads only its own edge texel).
VX_WASM_EXPORT(vx_upscale_edge_directed)
void vx_upscale_edge_directed(const unsigned char* colour, const unsigned char* edges, int w, int h, unsigned char* out);

// Adaptive unsharp masking against the four direct neighbours, gentler where the detail is strong.
VX_WASM_EXPORT(vx_upscale_sharpen)
void vx_upscale_sharpen(const unsigned char* src, int w, int h, double strength, unsigned char* out);

// The whole chain into `out` (dw × dh): quality 0 the two Lanczos passes, 1 also the edge
// refinement, 2 also the sharpen pass when sharpening > 0.01. Returns 0 and leaves `out` as it is
// when the target is not wider or taller than the source; 1 when it ran.
VX_WASM_EXPORT(vx_upscale)
int vx_upscale(const unsigned char* src, int sw, int sh, int dw, int dh, int quality, double sharpening, unsigned char* out, unsigned char* scratch);
