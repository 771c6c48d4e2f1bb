#!/usr/bin/env bash
# Interpolation benchmark: in-between frames per second at 1920×1080 ("medium", four per pair of
# source frames, each pair new) through the frame interpolation engine: in headless Chromium through
# the WebAssembly worker; in the shell (under Xvfb, when it is built) made by the shell natively and,
# in the same page, through the worker; and beside them FFmpeg's minterpolate (mci, obmc) making
# four in-between frames per source frame of a 1080p picture with motion, in the same run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-lanes.sh"
CLIP="$WORK/clip.mkv"
rows() { grep -F '[bench:interpolation]'; }
bash "$ROOT/scripts/build-wasm.sh"
export VEXMOOR_INTERPOLATION_BENCH=1
both_lanes 1280x1024 tests/browser/interpolation-bench.test.ts
# 12 source frames of a moving test picture (lossless, so decoding costs little), to 4× the rate:
# the in-between frames made per second of the filter's run.
SOURCE_FRAMES=12
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$SOURCE_FRAMES" -c:v ffv1 "$CLIP"
start=$(date +%s.%N)
ffmpeg -hide_banner -loglevel error -i "$CLIP" -vf "minterpolate=fps=120:mi_mode=mci:mc_mode=obmc" -f null -
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$SOURCE_FRAMES" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
  'BEGIN { printf "[bench:interpolation] ffmpeg minterpolate (mci, obmc): %.2f frames/s at 1920x1080, %d in-between frames of %d source frames; load %s\n", (n - 1) * 3 / (e - s), (n - 1) * 3, n, load }' >>"$ROWS"
echo '[bench:interpolation] in-between frames per second at 1080p:'
cat "$ROWS"
