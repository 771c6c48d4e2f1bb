#!/usr/bin/env bash
# Beat detection and sound-library benchmark in headless Chromium: beat detection on 60 s of 48 kHz
# audio through the script kernel and the WebAssembly module (scalar and SIMD builds), as ratios
# against the script in the same run, and the time to render the whole built-in sound catalogue.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/beats-sounds.mjs"
