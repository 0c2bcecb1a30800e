#!/usr/bin/env bash
# Makes the sources the preview tests read, with ffmpeg, from photographs panned and zoomed with
# hard cuts (tests/support/make_material.sh):
#   make_preview_sources.sh OUTDIR
# gop50.mp4: 6 s of 320x240 at 25 frames/s, H.264 with B-pictures (pyramid) in groups of 50
#   pictures, AAC sound. gop50.mkv: the same pictures in Matroska; cut.mkv and cut.mp4: those
#   files cut off at 60 % of their bytes.
# dv.avi: 1.5 s of interlaced (bottom field first) DV, NTSC 720x480, with PCM sound.
# still.png: one picture. sound.wav: sound without pictures. OUTDIR/done marks a finished set.
set -euo pipefail
out=${1:?output folder}
material=$(cd "$(dirname "$0")/../../../tests/support" && pwd)/make_material.sh
f() { ffmpeg -v error -nostdin -y "$@"; }
sound=(-f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=6")
"$material" progressive "$out/clip.y4m" --seconds 6 --scene 1.7 --size 320x240 --rate 25 >/dev/null
f -i "$out/clip.y4m" "${sound[@]}" -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 3 \
  -x264-params b-pyramid=normal -c:a aac -b:a 96k -shortest "$out/gop50.mp4"
f -i "$out/gop50.mp4" -c copy "$out/gop50.mkv"
for kind in mkv mp4; do
  head -c $(($(stat -c %s "$out/gop50.$kind") * 6 / 10)) "$out/gop50.$kind" >"$out/cut.$kind"
done
"$material" interlaced-bff "$out/field.y4m" --seconds 1.5 --scene 0.7 --size 720x480 >/dev/null
f -i "$out/field.y4m" "${sound[@]}" -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -shortest "$out/dv.avi"
f -i "$out/clip.y4m" -ss 1 -frames:v 1 -pix_fmt rgb24 "$out/still.png"
f "${sound[@]}" -t 1 -c:a pcm_s16le "$out/sound.wav"
rm -f "$out/clip.y4m" "$out/field.y4m"
touch "$out/done"
