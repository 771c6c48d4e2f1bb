#!/usr/bin/env bash
# The soak: tests/browser/soak.test.ts in the shell lane (under Xvfb), on 2 hours of 1080p media made by
# bench/soak-media.sh in a cache folder (VEXMOOR_SOAK_MEDIA_DIR). VEXMOOR_SOAK_MINUTES (30) minutes of
# play, seek, edit and export with a web-process kill every VEXMOOR_SOAK_KILL_EVERY_S (300) s; the
# seed is printed, VEXMOOR_SOAK_SEED draws the same run again. Not part of `make test`.
# Then the autosave kill rounds at 300 ms (tests/browser/autosave-kill-300ms.test.ts) unless
# VEXMOOR_SOAK_KILL_ROUNDS=0.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
if [ ! -x "$SHELL_BINARY" ]; then
  echo "shell: not built at $SHELL_BINARY (make shell, or set VEXMOOR_SHELL_BINARY)" >&2
  exit 1
fi
export VEXMOOR_SOAK_MEDIA_DIR="$(bash "$ROOT/bench/soak-media.sh")"
cd "$ROOT/apps/web"
VEXMOOR_SOAK=1 VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" \
  xvfb-run -a -s "-screen 0 1600x1200x24" npx vitest run -c vitest.browser.config.ts tests/browser/soak.test.ts
if [ "${VEXMOOR_SOAK_KILL_ROUNDS:-1}" != 0 ]; then
  VEXMOOR_KILL_300MS=1 VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" \
    xvfb-run -a -s "-screen 0 1280x1024x24" npx vitest run -c vitest.browser.config.ts tests/browser/autosave-kill-300ms.test.ts
fi
