#!/usr/bin/env bash
# Makes the small sources the reader tests read, with ffmpeg, from photographs panned and zoomed
# with hard cuts (tests/support/make_material.sh):
#   make_reader_sources.sh OUTDIR
# sixty.bgr: 90 progressive 64x48 pictures at 60000/1001 (ffmpeg's BGR conversion);
# tff.avi and bff.avi: those pictures woven in pairs into 45 interlaced frames (top, bottom field
#   first: the first of each pair gives the field shown first), as uncompressed BGR with 16-bit
#   stereo PCM, and ffmpeg's decode of them (*.bgr pictures, tff.pcm samples);
# tone8.wav: 8-bit PCM; clip.mpg: MPEG-2 video with MPEG audio in a program stream; clip.m2v:
#   the video alone. OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
material=$(cd "$(dirname "$0")/../../../tests/support" && pwd)/make_material.sh
f() { ffmpeg -v error -nostdin -y "$@"; }
sound='aevalsrc=0.6*sin(2*PI*440*t)+0.2*sin(2*PI*97*t)|0.5*sin(2*PI*660*t):s=48000:d=1.5'
"$material" sixty "$out/sixty.y4m" --seconds 1.5 --scene 0.5 --size 64x48
f -i "$out/sixty.y4m" -f rawvideo -pix_fmt bgr24 "$out/sixty.bgr"
for order in tff bff; do
  f -i "$out/sixty.y4m" -f lavfi -i "$sound" -map 0:v -map 1:a -vf "interlace=scan=$order:lowpass=off" \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$out/$order.avi"
  f -i "$out/$order.avi" -map 0:v -f rawvideo -pix_fmt bgr24 "$out/$order.bgr"
done
rm -f "$out/sixty.y4m"
f -i "$out/tff.avi" -map 0:a -f s16le "$out/tff.pcm"
f -f lavfi -i "$sound" -t 0.1 -ac 1 -c:a pcm_u8 "$out/tone8.wav"
f -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "$sound" -t 0.4 -c:v mpeg2video -c:a mp2 -f vob "$out/clip.mpg"
f -i "$out/clip.mpg" -map 0:v -c copy -f mpeg2video "$out/clip.m2v"
touch "$out/done"
