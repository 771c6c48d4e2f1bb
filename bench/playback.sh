#!/usr/bin/env bash
# Preview playback benchmark: the composited frame loop with three 1080p H.264 video tracks and a
# title on the Canvas2D path, stacked as full frames and as picture in picture (once more with the
# bottom track graded), each decoded by the page and in decode workers: new pictures per second, the
# share of the file's frames never shown, the loop's frame rate and where each frame's time goes over
# 10 s each, against decoding the same file alone in the same page; with the stage filling the page
# and then at the size the editor's window gives it (VEXMOOR_BENCH_STAGE), in headless Chromium,
# then in the shell when it is built (under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT/apps/web"
EDITOR_STAGE="${VEXMOOR_BENCH_EDITOR_STAGE:-570x470}"
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
for stage in "" "$EDITOR_STAGE"; do
  VEXMOOR_PLAYBACK_BENCH=1 VEXMOOR_BENCH_STAGE="$stage" npx vitest run -c vitest.browser.config.ts tests/browser/playback-bench.test.ts
  if [ -x "$SHELL_BINARY" ]; then
    VEXMOOR_PLAYBACK_BENCH=1 VEXMOOR_BENCH_STAGE="$stage" VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" \
      xvfb-run -a -s "-screen 0 1280x1024x24" npx vitest run -c vitest.browser.config.ts tests/browser/playback-bench.test.ts
  else
    echo "shell: not built (make shell), skipped"
  fi
done
