// Kernels compiled to WebAssembly export plain C functions; natively the same sources build into
// the unit tests, where the attribute has no meaning.
#pragma once

#if defined(__wasm__)
#define VX_WASM_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))
#else
#define VX_WASM_EXPORT(name) extern "C"
#endif
