#!/usr/bin/env bash
# Paused-redraw benchmark of a fully graded 1080p clip (wheels, curves, HSL, 33³ LUT): the engine's own
# path (WebGL2 where it passes its check) and the canvas with the WebAssembly kernels against the script
# passes, in headless Chromium and then in the shell's test build when it is built (under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
bash "$ROOT/bench/lib/both-engines.sh" "$ROOT/bench/grading.mjs" 1280x1024
