#!/usr/bin/env bash
# Export benchmark: a 20 s 1080p30 three-track composition (a picture, a moving overlay, a tone) from the
# same source files, exported by the editor in headless Chromium, then in the shell's test build when it
# is built (under Xvfb: its native encoder and the web view's own), against melt and ffmpeg (libx264
# veryfast), all at the same asked bit rate: each file's size, ffprobe bit rate and PSNR against one
# lossless reference render, next to its speed, with the load average.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/bench/lib/both-engines.sh" "$ROOT/bench/export.mjs" 1280x1024
