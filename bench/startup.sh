#!/usr/bin/env bash
# Start-up benchmark, in the desktop shell (its test build, under Xvfb, when built) and in headless
# Chromium: start to usable (median of five, on a fresh profile and with a 500-clip project reopened),
# the time after the splash's end until the editor answers a click, where the start goes, and the
# resident memory of the engine's processes after start; against the same engine starting on a blank
# page in the same run, with the load average. STARTUP_BENCH_RUNS sets the number of starts.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ -f "$ROOT/apps/web/dist/index.html" ] || (cd "$ROOT/apps/web" && npm run build >/dev/null)
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/startup.mjs" 1600x1000
