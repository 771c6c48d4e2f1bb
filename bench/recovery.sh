#!/usr/bin/env bash
# Starting again on a large project's autosave, in headless Chromium: when the offer of saved work is
# drawn and when the work is open in the editor behind it (from the start of the page), the time from
# "Recover Project" to the offer closed, and one recovery by itself, on a project of 2,000 clips over 8
# tracks (RECOVERY_BENCH_CLIPS). Not part of `make test`; no figure is asserted.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/recovery.mjs"
