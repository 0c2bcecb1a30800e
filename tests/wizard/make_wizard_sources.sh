#!/usr/bin/env bash
# Makes the two sources the browser test adds, with ffmpeg, from real photographs:
#   make_wizard_sources.sh OUTDIR
#   interlaced.mkv  2 s of 720x480 interlaced pictures (top field first, 29.97 frames/s, a cut at
#                   1 s) in FFV1 with a 440 Hz tone, 48 kHz stereo
#   holiday.mp4     2 s of 640x360 progressive H.264 at 29.97 frames/s with AAC sound
# OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
material=$(cd "$(dirname "$0")/../support" && pwd)/make_material.sh
f() { ffmpeg -v error -nostdin -y "$@"; }
mkdir -p "$out"
"$material" interlaced "$out/i.y4m" --seconds 2 --scene 1 --size 720x480 >/dev/null
f -i "$out/i.y4m" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -map 0:v -map 1:a \
  -c:v ffv1 -field_order tt -ac 2 -c:a pcm_s16le "$out/interlaced.mkv"
rm "$out/i.y4m"
"$material" progressive "$out/p.y4m" --seconds 2 --scene 1.2 --size 640x360 --aspect 16:9 --set holdout >/dev/null
f -i "$out/p.y4m" -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=2" -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -ac 2 -c:a aac -b:a 128k "$out/holiday.mp4"
rm "$out/p.y4m"
touch "$out/done"
