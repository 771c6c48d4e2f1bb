#!/usr/bin/env bash
# Paused-seek benchmark: 50 random seeks of the paused preview in a 60 s 1080p H.264 clip with a key
# frame every 2 s (made by the test on first use): the time to the first picture (the key frame's
# where the exact frame takes a run of decodes) and to the exact frame, median and p95, with the load
# average; in headless Chromium, then in the shell when it is built (under Xvfb).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-lanes.sh"
export VEXMOOR_SEEK_BENCH=1
both_lanes 1280x1024 tests/browser/paused-seek.test.ts
