#!/usr/bin/env bash
# Compiles every kernel in src/wasm/<name>/<name>.cpp for wasm32 (no libc) into
# apps/web/static/wasm/<name>.wasm, and a SIMD build into <name>-simd.wasm.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG=${CLANG:-$(command -v clang-14 || command -v clang)}
OUT=apps/web/static/wasm
mkdir -p "$OUT"
for dir in src/wasm/*/; do
  name=$(basename "$dir")
  src="$dir$name.cpp"
  [ -f "$src" ] || continue
  for variant in scalar simd; do
    out="$OUT/$name.wasm"; flags=()
    if [ "$variant" = simd ]; then out="$OUT/$name-simd.wasm"; flags=(-msimd128); fi
    # Rebuild only when a source of the module (or this script) is newer than the output.
    if [ -f "$out" ] && [ -z "$(find "$dir" src/wasm/wasm_export.hpp "$0" -newer "$out" -print -quit)" ]; then continue; fi
    "$CLANG" --target=wasm32 -std=c++20 -O3 -nostdlib -fno-exceptions -fno-rtti -ffreestanding \
      -fno-builtin -isystem /dev/null -Isrc/wasm "${flags[@]}" \
      -Wl,--no-entry -Wl,--export-dynamic -Wl,--initial-memory=16777216 \
      -Wl,--max-memory=1073741824 -Wl,--export=__heap_base \
      -fuse-ld="$(command -v wasm-ld-14 || command -v wasm-ld)" -o "$out" "$src"
  done
done
