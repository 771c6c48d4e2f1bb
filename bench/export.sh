#!/usr/bin/env bash
# Export benchmark: a 20 s 1080p30 three-track project (a picture, a moving overlay, a tone) exported
# in headless Chromium, then in the shell's test build when it is built (under Xvfb), against the raw
# WebCodecs encoder on the same frames and Debian's melt on the equivalent timeline, in frames per
# second and as ratios, all in the same run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/export.mjs" 1280x1024
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
if [ -x "$SHELL_BINARY" ]; then
  VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/export.mjs" 1280x1024
else
  echo "shell: not built (make shell), skipped"
fi
