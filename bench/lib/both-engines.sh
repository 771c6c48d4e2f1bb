#!/usr/bin/env bash
# both-engines.sh <entry.mjs> <screen>: runs a harness benchmark entry in headless Chromium, then in the
# shell's test build when it is built (under Xvfb), each through with-harness.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$ROOT/bench/lib/with-harness.sh" "$1" "$2"
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
if [ -x "$SHELL_BINARY" ]; then
  VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" bash "$ROOT/bench/lib/with-harness.sh" "$1" "$2"
else
  echo "shell: not built (make shell), skipped"
fi
