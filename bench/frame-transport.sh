#!/usr/bin/env bash
# Frame transport benchmark: the MB/s at which a 1080p frame (RGBA and I420) crosses from the page to the
# shell, as bytes beside a channel call and as Base64 text in its JSON. Needs the shell's test build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VEXMOOR_ENGINE=shell
export VEXMOOR_SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/frame-transport.mjs" 1280x1024
