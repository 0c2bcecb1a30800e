#!/usr/bin/env bash
# Picture speed: the resizer against ffmpeg's swscale, and the whole chain of a typical DVD track.
#
# Material: tests/support/make_material.sh renders real photographs as a 1920x1080 16:9 interlaced
# clip (top field first), which is encoded as interlaced H.264 (libx264) and decoded back into
# 24-bit BGR pictures, as a reader plug-in delivers them.
#
# 1. Resizer: Lanczos-3 from 1920x1080 to 720x480, single-threaded, as whole commands reading the
#    same raw pictures and writing 24-bit BGR: bench/pictures/picture_tool against
#    ffmpeg -vf scale=720:480:flags=lanczos (threads 1). Each command runs ROUNDS times in turn;
#    the table gives each one's least CPU time (user + system) and the ratio swscale / resizer
#    (above 1: the resizer is faster).
# 2. Chain: type 4 deinterlacing (TopFieldEx_Anime2), clipping 8 columns each side, Lanczos-3 to
#    720x480 and the conversion into the encoder's 4:2:0 pictures, on one core; pictures per second
#    of CPU time in the chain (the mean over ROUNDS rounds and the fastest round).
#
#   bench/picture_speed.sh [SECONDS]   (default 2; ROUNDS=5, BUILD=build/pictures-bench)
#
# Needs: cmake, ninja, g++, ffmpeg with libx264, GNU time, the photographs (scripts/deps.sh test). Work
# files (about 400 MB for 2 seconds) go to $BUILD/speed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-2}
rounds=${ROUNDS:-5}
build=${BUILD:-build/pictures-bench}
work=$build/speed

. bench/pictures/picture_tool_build.sh

rm -rf "$work"
mkdir -p "$work"
tests/support/make_material.sh interlaced "$work/source.y4m" --seconds "$seconds" --size 1920x1080 --aspect 16:9
cd "$work"
ffmpeg -nostdin -v error -i source.y4m -c:v libx264 -preset fast -crf 18 -flags +ildct+ilme -x264opts tff=1 source.mkv
ffmpeg -nostdin -v error -i source.mkv -f rawvideo -pix_fmt bgr24 source.bgr
rm source.y4m

# The least user + system seconds of `rounds` runs of a command, its output discarded.
cpu_seconds() {
  local best="" t
  for ((i = 0; i < rounds; i++)); do
    /usr/bin/time -o times.txt -f "%U %S" "$@" > /dev/null 2> /dev/null
    t=$(awk '{print $1 + $2}' times.txt)
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

ours=(sh -c "$tool 1920 1080 --resize 720x480 --filter Lanczos-3 < source.bgr")
swscale=(sh -c "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgr24 -s 1920x1080 \
  -i source.bgr -vf scale=720:480:flags=lanczos,format=bgr24 -f rawvideo -")
ours_best=$(cpu_seconds "${ours[@]}")
swscale_best=$(cpu_seconds "${swscale[@]}")
frames=$(( $(stat -c %s source.bgr) / (1920 * 1080 * 3) ))
printf 'Lanczos-3 1920x1080 to 720x480, %d pictures, least CPU seconds of %d runs\n' "$frames" "$rounds"
printf '  %-22s %8s s\n' "Quillset resizer" "$ours_best" "ffmpeg swscale" "$swscale_best"
awk -v a="$ours_best" -v b="$swscale_best" 'BEGIN { printf "  speed ratio (swscale time / resizer time): %.2f\n", b / a }'

printf 'Chain: type 4 deinterlacing, clipping, Lanczos-3 to 720x480, 4:2:0 conversion\n  '
"$tool" 1920 1080 --deinterlace 4 --clip 8,0,8,0 --resize 720x480 --filter Lanczos-3 --yuv --repeat "$rounds" --null \
  < source.bgr
