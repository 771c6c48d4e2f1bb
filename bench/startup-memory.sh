#!/usr/bin/env bash
# Start-up and memory benchmark, in the desktop shell (its test build, when built) and in headless
# Chromium: time from launch to the splash's end and to the editor answering input, against the same
# engine starting on a blank page in the same run; resident memory of the engine's processes after
# start, and after importing a 60 s 1080p30 H.264/AAC clip (made by the test-media script) and
# exporting it four times (VEXMOOR_BENCH_EXPORTS; 0 measures the start alone), with the growth per export, against the memory after
# start plus the clip's decoded working set. Prints the load average with each engine's figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/apps/web/tests/fixtures/make-media.sh" bench >/dev/null
[ -f "$ROOT/apps/web/dist/index.html" ] || (cd "$ROOT/apps/web" && npm run build >/dev/null)
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/startup-memory.mjs" 1600x1000
