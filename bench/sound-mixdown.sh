#!/usr/bin/env bash
# Mixdown benchmark in headless Chromium: 8 tracks × 60 s at 48 kHz stereo, plain, against the same
# mix with half the clips on a speed ramp with pitch correction, in one run; with the load average.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/sound-mixdown.mjs"
