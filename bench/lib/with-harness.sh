#!/usr/bin/env bash
# with-harness.sh <entry.mjs> <screen>: runs a benchmark entry that drives the engines through the
# browser tests' harness (bundled next to the web workspace's packages, its path in
# VEXMOOR_BENCH_HARNESS), on a virtual display of that size when there is no display.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="$(mktemp -d "$ROOT/apps/web/tests/.bench-XXXXXX")"
trap 'rm -rf "$OUT"' EXIT
node "$ROOT/bench/bundle-node.mjs" "$ROOT/apps/web/tests/browser/harness.ts" "$OUT/harness.mjs" playwright-core,vite,vitest
export VEXMOOR_BENCH_HARNESS="$OUT/harness.mjs"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 $2x24" node "$1"
else
  node "$1"
fi
