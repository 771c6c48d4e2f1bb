#!/usr/bin/env bash
# Composition backends: three 1080p layers (one full frame, two insets) put together on WebGL2 (one
# context, textured quads, blending) against a 2D canvas that keeps its pixels in memory, as the
# compositor does, in headless Chromium and then in the shell's test build when it is built.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/bench/lib/both-engines.sh" "$ROOT/bench/compose-backends.mjs" 1280x1024
