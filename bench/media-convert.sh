#!/usr/bin/env bash
# Import of a 2-minute ProRes file that the page cannot decode: in the desktop shell (converted by the
# shell's native media worker), in headless Chromium (converted by ffmpeg.wasm) and Debian's ffmpeg
# converting it the way the native worker does, in the same run, with the load average. Also the native
# conversion alone against the same ffmpeg command. Then a 30-minute MP3's waveform: natively in the shell, by
# the page's own decoding in the shell and in Chromium, against Debian's ffmpeg decoding its sound.
#   MEDIA_CONVERT_SIZE   picture size of the bench file (default 640x360)
#   MEDIA_CONVERT_WASM=0 leaves the Chromium round out (ffmpeg.wasm takes minutes for this file)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/apps/web/tests/fixtures/generated"
SIZE="${MEDIA_CONVERT_SIZE:-640x360}"
FILE="$OUT/bench-prores-120s-$SIZE.mov"
mkdir -p "$OUT"
if [ ! -s "$FILE" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$SIZE:rate=30000/1001:duration=120" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=120" -ac 2 \
    -c:v prores_ks -profile:v 0 -c:a pcm_s16le "$FILE.part.mov"
  mv "$FILE.part.mov" "$FILE"
fi
export MEDIA_CONVERT_FILE="$FILE"
bash "$ROOT/bench/lib/with-harness.sh" "$ROOT/bench/media-convert.mjs" 1280x1024
