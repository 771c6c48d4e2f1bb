#!/usr/bin/env bash
# Media import benchmark: a 60 s 1080p30 H.264/AAC file (made by the test-media script) imported in
# headless Chromium and in the desktop shell's web view (WebKitGTK, when the shell is built) — time to
# metadata, to the first thumbnail and to the full waveform — each as a ratio against Debian's
# ffprobe/ffmpeg doing the same work on the same file in the same run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/apps/web/tests/fixtures/make-media.sh" bench >/dev/null
# The browser-test harness drives both engines.
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/media-import.mjs" 1280x1024
