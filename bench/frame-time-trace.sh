#!/usr/bin/env bash
# The route of one exported frame's time from TimelineFrameRenderer.renderForEncoder: files entered,
# returns to a file left before, and steps from animation code back into drawing code. An argument
# names another checkout's apps/web to measure (e.g. an earlier commit's, unpacked with git archive).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/frame-time-trace.mjs" "${1:-$ROOT/apps/web}"
