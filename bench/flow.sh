#!/usr/bin/env bash
# Optical flow and frame interpolation in headless Chromium: flow fields per second at 1080p for the
# WebAssembly kernel and the script version in the same run (the ratio between them), and
# in-between frames per second at 1080p through the interpolation engine as the export uses it
# (flow and warp in its worker, four frames per pair of source frames, as at 0.25×).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/flow.mjs"
