#!/usr/bin/env bash
# Memory benchmark, in the desktop shell (its test build, when built) and in headless Chromium (the
# start itself is bench/startup.sh's): resident memory of the engine's processes before an import,
# and after importing a 60 s 1080p30 H.264/AAC clip (made by the test-media script) and exporting it
# four times (VEXMOOR_BENCH_EXPORTS; 0 skips them), with the growth per export, against the memory
# before the import plus the clip's decoded working set. Prints the load average with each engine's figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/apps/web/tests/fixtures/make-media.sh" bench >/dev/null
[ -f "$ROOT/apps/web/dist/index.html" ] || (cd "$ROOT/apps/web" && npm run build >/dev/null)
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/startup-memory.mjs" 1600x1000
