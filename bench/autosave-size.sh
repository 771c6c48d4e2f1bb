#!/usr/bin/env bash
# Autosave on a large project, in headless Chromium: one save's time and the project text it writes per
# edit on a project of 2,000 clips over 8 tracks (AUTOSAVE_BENCH_CLIPS), each edit moving one clip, with
# incremental saves (a base, then only what changed) against saving the whole project every time, in
# the same run; the load average with the figures. Not part of `make test`; no figure is asserted.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/autosave-size.mjs"
