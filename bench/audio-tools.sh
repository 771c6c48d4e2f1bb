#!/usr/bin/env bash
# Audio tools benchmark in headless Chromium: ducking analysis and silence detection on a 10-minute
# voice-like track, and the spectral noise reducer on 60 s, each against a bare OfflineAudioContext
# render of the same audio in the same run, with the realtime factors and the load average.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node "$ROOT/bench/audio-tools.mjs"
