#!/usr/bin/env bash
# Preview playback benchmark: the composited frame loop with three 1080p H.264 video tracks and a
# title on the Canvas2D path, stacked as full frames and as picture in picture (once more with the
# bottom track graded), each decoded by the page and in decode workers: new pictures per second, the
# share of the file's frames never shown, the loop's frame rate and where each frame's time goes over
# 10 s each, against decoding the same file alone in the same page; with the stage filling a window
# of 1280×720 and of 1920×1080 (VEXMOOR_BENCH_WINDOWS), at the playback resolutions Auto and Full
# (VEXMOOR_BENCH_RESOLUTIONS), in headless Chromium, then in the shell when it is built (under Xvfb).
# Each run ends with a row of the dropped-frame table (decoded in the page, as the editor ships);
# the rows are printed together at the end. VEXMOOR_BENCH_DECODING=page leaves the workers' runs out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-lanes.sh"
WINDOWS="${VEXMOOR_BENCH_WINDOWS:-1280x720 1920x1080}"
RESOLUTIONS="${VEXMOOR_BENCH_RESOLUTIONS:-auto full}"
# Of each run, its table row, kept for the summary.
rows() { grep -F '[bench:playback] |' | grep -vF '| engine |'; }
for window in $WINDOWS; do
  for resolution in $RESOLUTIONS; do
    export VEXMOOR_PLAYBACK_BENCH=1 VEXMOOR_BENCH_WINDOW="$window" VEXMOOR_BENCH_RESOLUTION="$resolution"
    # In the shell a screen larger than the window, which the shell's window keeps within.
    both_lanes 2048x1280 tests/browser/playback-bench.test.ts
  done
done
echo '[bench:playback] share of the file frames dropped, decoded in the page (the fraction used and the composed size in brackets):'
echo '[bench:playback] | engine | window | resolution | stacked | picture-in-picture | PiP graded | load |'
cat "$ROWS"
