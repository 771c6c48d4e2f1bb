#!/usr/bin/env bash
# Mask expansion benchmark: growing a 1080p matte by r = 100 with the distance transform
# (WebAssembly and script) against testing every neighbour within r, measured on a crop and scaled
# up to the frame's pixel count.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
node "$ROOT/bench/bundle-node.mjs" "$ROOT/bench/masks.bench.ts" "$OUT/masks.bench.mjs"
node "$OUT/masks.bench.mjs" "$ROOT/apps/web/static/wasm/masks.wasm"
