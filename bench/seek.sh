#!/usr/bin/env bash
# Paused-seek benchmark: 50 random seeks of the paused preview in a 60 s 1080p H.264 clip with a key
# frame every 2 s (made by the test on first use): the time to the first picture (the key frame's
# where the exact frame takes a run of decodes) and to the exact frame, median and p95, with the load
# average; in headless Chromium, then in the shell when it is built (under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT/apps/web"
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
export VEXMOOR_SEEK_BENCH=1
npx vitest run -c vitest.browser.config.ts tests/browser/paused-seek.test.ts
if [ -x "$SHELL_BINARY" ]; then
  VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" \
    xvfb-run -a -s "-screen 0 1280x1024x24" npx vitest run -c vitest.browser.config.ts tests/browser/paused-seek.test.ts
else
  echo "shell: not built (make shell), skipped"
fi
