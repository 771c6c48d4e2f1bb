#!/usr/bin/env bash
# Effect chain benchmark on 1080p frames in headless Chromium: script pixel passes against the
# WebAssembly kernels, in frames per second.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/effects.mjs"
