#!/usr/bin/env bash
# Optical flow and frame interpolation in headless Chromium: flow fields per second at 1080p for the
# WebAssembly kernel, the GPU estimator (WebGPU on SwiftShader's adapter here) and the script version
# in the same run (the ratio to the script), and in-between frames per second at 1080p through the
# interpolation engine as the export uses it (four frames per pair of source frames, as at 0.25×):
# on the GPU, then with WebGPU hidden, through the kernel in its worker.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/flow.mjs"
