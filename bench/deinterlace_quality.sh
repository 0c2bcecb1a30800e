#!/usr/bin/env bash
# Deinterlacing quality: Quillset's deinterlace types beside ffmpeg's yadif and bwdif.
#
# A moving scene from real photographs (tests/support/make_material.sh sixty: pans and zooms with
# grain and hard cuts) is rendered at 60 progressive pictures per second, woven into 30 interlaced
# frames (the top field from picture 2k, the bottom field from picture 2k + 1), deinterlaced back,
# and compared with the progressive pictures each result stands for: the pictures of the kept field
# (2k for the Top types and for yadif and bwdif in frame mode, which keep the first field's moment;
# 2k + 1 for the Bottom types; 2k for Double and DoubleEx, which keep no field). The table gives
# PSNR (dB, over B, G and R) and SSIM per method, measured with ffmpeg's psnr and ssim filters on
# 24-bit RGB pictures. A second table does the same for the clip of make_material.sh's interlaced
# kind (the same scene woven in 4:2:0 before it reaches 24-bit RGB, as interlaced files are).
#
#   bench/deinterlace_quality.sh [SECONDS] [SET]
#     SECONDS of material (default 4), SET dev or holdout photographs (default holdout)
#     SIZE=WxH (default 720x480), BUILD=folder (default build/pictures-bench)
#
# Needs: cmake, ninja, g++, ffmpeg, the photographs (scripts/deps.sh test). Work files go to
# $BUILD/deinterlace.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
set_name=${2:-holdout}
size=${SIZE:-720x480}
build=${BUILD:-build/pictures-bench}
work=$build/deinterlace
width=${size%x*}
height=${size#*x}

. bench/pictures/picture_tool_build.sh

rm -rf "$work"
mkdir -p "$work"
tests/support/make_material.sh sixty "$work/sixty.y4m" --seconds "$seconds" --set "$set_name" --size "$size"
tests/support/make_material.sh interlaced "$work/interlaced.y4m" --seconds "$seconds" --set "$set_name" --size "$size"
cd "$work"
raw=(-f rawvideo -pix_fmt bgr24 -s "$size")
ffmpeg -nostdin -v error -i sixty.y4m "${raw[@]:0:4}" sixty.bgr
ffmpeg -nostdin -v error "${raw[@]}" -r 60000/1001 -i sixty.bgr -vf "tinterlace=mode=interleave_top" \
  "${raw[@]:0:4}" woven.bgr
ffmpeg -nostdin -v error -i interlaced.y4m "${raw[@]:0:4}" kind.bgr
ffmpeg -nostdin -v error "${raw[@]}" -i sixty.bgr -vf "select='not(mod(n\,2))'" -fps_mode passthrough "${raw[@]:0:4}" even.bgr
ffmpeg -nostdin -v error "${raw[@]}" -i sixty.bgr -vf "select='mod(n\,2)'" -fps_mode passthrough "${raw[@]:0:4}" odd.bgr

# "PSNR SSIM" of a result against the reference pictures.
measure() {
  local psnr ssim
  psnr=$(ffmpeg -nostdin "${raw[@]}" -i "$1" "${raw[@]}" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1)
  ssim=$(ffmpeg -nostdin "${raw[@]}" -i "$1" "${raw[@]}" -i "$2" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 |
    sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' | tail -1)
  echo "$psnr $ssim"
}

names=(None TopField TopFieldEx TopFieldEx_Anime TopFieldEx_Anime2 BottomField BottomFieldEx BottomFieldEx_Anime
       BottomFieldEx_Anime2 Double DoubleEx)
table() {
  local input=$1
  printf '%-28s %9s %8s\n' "method" "PSNR dB" "SSIM"
  for type in 0 1 2 3 4 5 6 7 8 9 10; do
    "$tool" "$width" "$height" --deinterlace "$type" < "$input" > "type$type.bgr" 2>/dev/null
    reference=even.bgr
    [ "$type" -ge 5 ] && [ "$type" -le 8 ] && reference=odd.bgr
    read -r psnr ssim < <(measure "type$type.bgr" "$reference")
    printf '%-28s %9s %8s\n' "$type ${names[$type]}" "$psnr" "$ssim"
  done
  for filter in yadif bwdif; do
    ffmpeg -nostdin -v error -y "${raw[@]}" -r 30000/1001 -i "$input" \
      -vf "setfield=tff,$filter=mode=send_frame:parity=tff:deint=all" "${raw[@]:0:4}" "$filter.bgr"
    read -r psnr ssim < <(measure "$filter.bgr" even.bgr)
    printf '%-28s %9s %8s\n' "ffmpeg $filter" "$psnr" "$ssim"
  done
}
echo "Woven in 24-bit RGB from the 60 pictures per second ($size, $set_name photographs, $seconds s):"
table woven.bgr
echo
echo "make_material.sh interlaced (woven in 4:2:0):"
table kind.bgr
