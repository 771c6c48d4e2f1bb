#!/usr/bin/env bash
# Timeline drag benchmark: one clip dragged across a 2,000-clip project in headless Chromium, the
# cost of each drag frame (pointer handler, then the frame's script, layout and paint) as median and
# 95th percentile, with the same drag over a 20-clip project in the same run as the reference.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/timeline-drag.mjs"
