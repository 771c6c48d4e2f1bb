#!/usr/bin/env bash
# FFT and noise-reduction benchmark in headless Chromium: transforms per second at N = 2048 for the
# script FFT and the WebAssembly module (scalar and SIMD builds), as ratios against the script in
# the same run, and the spectral noise reducer's realtime factor on 60 s of 48 kHz stereo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/audio-fft.mjs"
