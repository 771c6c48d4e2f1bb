#!/usr/bin/env bash
# Export benchmark: a 20 s 1080p30 three-track project (a picture, a moving overlay, a tone) exported
# in headless Chromium, against the raw WebCodecs encoder on the same frames and Debian's melt on the
# equivalent timeline, in frames per second and as ratios, all in this one run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/export.mjs"
