#!/usr/bin/env bash
# Preview speed: how long the wizard waits for a preview picture of a 1080p H.264 source.
#
# Material: tests/support/make_material.sh renders real photographs panned and zoomed with hard
# cuts as 1920x1080 16:9 pictures at 25 frames/s, encoded by libx264 with its defaults (preset
# medium, groups of up to 250 pictures, a new group at a cut, B-pictures in a pyramid).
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
clip=$build/h264-1080p-${seconds}s.mp4

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_BENCH=ON -DQUILLSET_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target preview_timing_tool >/dev/null

if [ ! -f "$clip" ]; then
  tests/support/make_material.sh progressive "$build/clip.y4m" --seconds "$seconds" --size 1920x1080 \
    --rate 25 --aspect 16:9 --scene 4 >/dev/null
  ffmpeg -v error -nostdin -y -i "$build/clip.y4m" -c:v libx264 -pix_fmt yuv420p "$clip.part"
  mv "$clip.part" "$clip"
  rm -f "$build/clip.y4m"
fi
ffprobe -v error -select_streams v -show_entries frame=key_frame -of compact=p=0 "$clip" |
  grep -o '^key_frame=[01]' | awk -F= '$2 == 1 { print NR - 1 }' >"$clip.keys"
echo "key pictures at: $(tr '\n' ' ' <"$clip.keys")"
"$build/bin/preview_timing_tool" "$clip" "$clip.keys" 960 540 "$count"
