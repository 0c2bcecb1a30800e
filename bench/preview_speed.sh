#!/usr/bin/env bash
# Preview speed: how long the wizard waits for a preview picture of a 1080p H.264 source.
#
# Material: tests/support/make_material.sh renders real photographs panned and zoomed with hard
# cuts every 4 s as 1920x1080 16:9 pictures at 25 frames/s, encoded twice by libx264 (preset
# medium, B-pictures in a pyramid, the middle B-picture of each run a reference) three times: with
# its defaults (groups of up to 250 pictures, a new group at each cut: here groups of 100), with
# groups of 50 pictures whatever the cuts (as a phone or a camcorder records: a key picture every
# 2 s) and with groups of 250 pictures whatever the cuts (the longest groups its defaults make, as
# in a film of long shots).
# bench/preview_timing_tool asks the preview service for pictures fitted into 960x540 (decode,
# conversion, scaling, JPEG) and gives the median and the maximum of: the first picture after the
# source opens, pictures at random positions, the picture just before each key picture (the
# longest decode, reached from far away) and next-frame steps. The key pictures come from ffprobe.
#
#   bench/preview_speed.sh [SECONDS [RANDOM]]   (default 40 s, 60 random positions;
#                                                BUILD=build/preview-bench)
#
# Needs: cmake, ninja, g++, ffmpeg with libx264, the photographs (scripts/deps.sh test). The clip
# is rendered once per length into $BUILD (about 3 GB of pictures while it is made).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}
count=${2:-60}
build=${BUILD:-build/preview-bench}
clip=$build/h264-1080p-${seconds}s

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_BENCH=ON -DQUILLSET_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target preview_timing_tool >/dev/null

if [ ! -f "$clip-gop250.mp4" ]; then
  tests/support/make_material.sh progressive "$build/clip.y4m" --seconds "$seconds" --size 1920x1080 \
    --rate 25 --aspect 16:9 --scene 4 >/dev/null
  ffmpeg -v error -nostdin -y -i "$build/clip.y4m" -c:v libx264 -pix_fmt yuv420p "$clip-default.mp4"
  ffmpeg -v error -nostdin -y -i "$build/clip.y4m" -c:v libx264 -x264-params keyint=50:min-keyint=50:scenecut=0 \
    -pix_fmt yuv420p "$clip-gop50.mp4"
  ffmpeg -v error -nostdin -y -i "$build/clip.y4m" -c:v libx264 -x264-params keyint=250:scenecut=0 \
    -pix_fmt yuv420p -f mp4 "$clip-gop250.mp4.part"
  mv "$clip-gop250.mp4.part" "$clip-gop250.mp4"
  rm -f "$build/clip.y4m"
fi
for kind in default gop50 gop250; do
  file=$clip-$kind.mp4
  ffprobe -v error -select_streams v -show_entries frame=key_frame -of compact=p=0 "$file" |
    grep -o '^key_frame=[01]' | awk -F= '$2 == 1 { print NR - 1 }' >"$file.keys"
  echo "== $kind: key pictures at $(tr '\n' ' ' <"$file.keys")"
  "$build/bin/preview_timing_tool" "$file" "$file.keys" 960 540 "$count"
done
