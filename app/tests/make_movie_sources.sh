#!/usr/bin/env bash
# Makes the small sources the job movie tests read, with ffmpeg:
#   make_movie_sources.sh OUTDIR
# tone.y4m: 1 s of 64x48 photographs (tests/support/make_material.sh) at 25 frames/s, 4:2:0.
# tone.avi: the same pictures (tests/support/make_material.sh) at 25 frames/s as
#   as uncompressed BGR, with 48 kHz 16-bit stereo (a different tone per channel); tone.bgr and
#   tone.pcm: its pictures and samples as ffmpeg decodes them.
# mute.avi: 0.6 s of 64x48 pictures at 30000/1001 frames/s without sound.
# late.mkv: 1 s of lossless pictures at 25 frames/s and a steady tone whose first sample lies
#   0.3 s after the first picture. OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
material=$(cd "$(dirname "$0")/../../tests/support" && pwd)/make_material.sh
f() { ffmpeg -v error -nostdin -y "$@"; }
sound='aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=1'
"$material" progressive "$out/tone.y4m" --seconds 1 --scene 0.5 --size 64x48 --rate 25
f -i "$out/tone.y4m" -f lavfi -i "$sound" -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$out/tone.avi"
f -i "$out/tone.avi" -map 0:v -f rawvideo -pix_fmt bgr24 "$out/tone.bgr"
f -i "$out/tone.avi" -map 0:a -f s16le "$out/tone.pcm"
f -f lavfi -i testsrc=size=64x48:rate=30000/1001 -t 0.6 -c:v rawvideo -pix_fmt bgr24 "$out/mute.avi"
f -i "$out/tone.y4m" -itsoffset 0.3 -f lavfi -i "sine=frequency=500:sample_rate=48000:duration=0.7" \
  -map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le "$out/late.mkv"
touch "$out/done"
