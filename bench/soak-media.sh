#!/usr/bin/env bash
# The soak's media: a few long 1080p30 H.264/AAC files at a low bit rate (by default 4 of 30 minutes,
# 2 hours in all), made quickly by encoding one 10 s piece, joining it to itself with ffmpeg's
# concat demuxer and stream copy, and copying that file. The piece flashes white with a 1 kHz beep at the start of every
# second, so that sound and picture can be compared in what is exported from them.
# Kept in a cache folder (never in the repository): VEXMOOR_SOAK_MEDIA_DIR, by default
# ${XDG_CACHE_HOME:-~/.cache}/vexmoor-soak. Files that already exist are kept. Prints the folder.
#   VEXMOOR_SOAK_FILES (4) files of VEXMOOR_SOAK_FILE_MINUTES (30) minutes each.
set -euo pipefail
OUT="${VEXMOOR_SOAK_MEDIA_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vexmoor-soak}"
FILES="${VEXMOOR_SOAK_FILES:-4}"
MINUTES="${VEXMOOR_SOAK_FILE_MINUTES:-30}"
FFMPEG="${FFMPEG:-/usr/bin/ffmpeg}"
mkdir -p "$OUT"
ff() { "$FFMPEG" -hide_banner -loglevel error -y "$@"; }
PIECE="$OUT/piece-10s.mp4"
if [ ! -s "$PIECE" ]; then
  # A still colour with a small moving square (cheap to code: about 50 kbit/s); the flash is the
  # first frame of every second, the beep its first 1/30 s.
  ff -f lavfi -i "color=c=0x204060:size=1920x1080:rate=30:duration=10" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=10" \
    -filter_complex "[0:v]drawbox=x='mod(t*480,1760)':y=460:w=160:h=160:color=0xf0c040:t=fill,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n,30),1)'[v];[1:a]volume='if(lt(mod(t,1),1/30),1,0)':eval=frame[a]" \
    -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -crf 30 -g 30 -pix_fmt yuv420p \
    -c:a aac -b:a 32k -ac 1 -movflags +faststart -f mp4 "$OUT/.tmp.piece.mp4"
  mv "$OUT/.tmp.piece.mp4" "$PIECE"
fi
REPEATS=$((MINUTES * 6))
first="soak-1-${MINUTES}min.mp4"
if [ ! -s "$OUT/$first" ]; then
  list="$OUT/.tmp.list.txt"
  : >"$list"
  for _ in $(seq 1 "$REPEATS"); do echo "file '$PIECE'" >>"$list"; done
  ff -f concat -safe 0 -i "$list" -c copy -movflags +faststart -f mp4 "$OUT/.tmp.$first"
  rm -f "$list"
  mv "$OUT/.tmp.$first" "$OUT/$first"
fi
# The other files are copies under their own names: the editor keeps each as media of its own.
for i in $(seq 2 "$FILES"); do
  name="soak-$i-${MINUTES}min.mp4"
  [ -s "$OUT/$name" ] || { cp "$OUT/$first" "$OUT/.tmp.$name" && mv "$OUT/.tmp.$name" "$OUT/$name"; }
done
echo "$OUT"
