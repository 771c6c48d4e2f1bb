#!/usr/bin/env bash
# Timeline rendering benchmark in headless Chromium: the video engine's frame renderer on the
# preview-agreement fixture at 1080p (frames per second, against a bare 2D composition of the same
# pictures), and the offline mixdown of 8 tracks × 60 s with EQ, compressor and pan (realtime
# factor, against a bare OfflineAudioContext graph of the same nodes).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build-wasm.sh"
node "$ROOT/bench/render.mjs"
