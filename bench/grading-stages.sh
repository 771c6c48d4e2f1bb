#!/usr/bin/env bash
# Where the time of a graded 1080p redraw on the canvas goes (the fused pass and its steps, the
# canvas stages), in headless Chromium and then in the shell's test build when
# it is built (under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
bash "$ROOT/bench/lib/both-engines.sh" "$ROOT/bench/grading-stages.mjs" 1280x1024
