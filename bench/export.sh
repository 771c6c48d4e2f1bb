#!/usr/bin/env bash
# Export benchmark: a 20 s 1080p30 three-track project (a picture, a moving overlay, a tone) exported
# in headless Chromium, then in the shell's test build when it is built (under Xvfb), against the raw
# WebCodecs encoder on the same frames and Debian's melt on the equivalent timeline, in frames per
# second and as ratios, all in the same run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/bench/lib/both-engines.sh" "$ROOT/bench/export.mjs" 1280x1024
