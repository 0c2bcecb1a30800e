#!/usr/bin/env bash
# The movie readers' speed against ffmpeg's on the same machine in the same run:
#   - reading a 1080p H.264 file from start to end, every picture decoded and converted to 24-bit
#     BGR, against `ffmpeg -i FILE -f rawvideo -pix_fmt bgr24 -` (runs alternate; medians);
#   - random access to pictures of 10-minute files: 1080p H.264 in MP4 (libavformat) and a DVD
#     program stream (MPEG-2 and MPEG audio, through the program's demultiplexer): the average time
#     of a picture read in random order, after the file is opened and indexed, with the processor
#     time per picture beside it (every decoder thread's).
# Both through the movie readers themselves and through the reader plug-in layer as the program
# opens sources (TVFPluginList::OpenNativeFile, TVFFile::ReadData).
#   bench/movie_read_compare.sh [WORK_FOLDER]     (default build/bench/movie; RUNS=5 runs each)
# The material (photographs panned and zoomed, tests/support/make_material.sh) is made once and kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/bench/movie}
runs=${RUNS:-5}
picks=${PICKS:-100}
"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_TESTS=OFF \
  -DQUILLSET_BENCH=ON >/dev/null
cmake --build "$root/build/bench" --target movie_read_tool source_read_tool >/dev/null
tool=$root/build/bench/bin/movie_read_tool
layer=$root/build/bench/bin/source_read_tool
mkdir -p "$work"
cd "$work"

f() { ffmpeg -v error -nostdin -y "$@"; }
# loop FILE COUNT OUT [format options...] -> OUT: FILE COUNT times over, copied without coding again
loop() {
  local file=$1 count=$2 out=$3
  shift 3
  for _ in $(seq "$count"); do echo "file '$work/$file'"; done >loop.txt
  f -f concat -safe 0 -i loop.txt -c copy "$@" "$out"
  rm -f loop.txt
}
if [ ! -f hd.mp4 ]; then
  echo "making the 1080p material..." >&2
  "$root/tests/support/make_material.sh" progressive hd.y4m --seconds 4 --size 1920x1080 --rate 25 --scene 2 >/dev/null
  f -stream_loop 4 -i hd.y4m -c:v libx264 -preset veryfast -crf 20 hd.mp4   # 20 s, a key picture every 2 s
  rm -f hd.y4m
fi
[ -f long.mp4 ] || loop hd.mp4 30 long.mp4
if [ ! -f dvd.mpg ]; then
  echo "making the DVD material..." >&2
  "$root/tests/support/make_material.sh" interlaced dvd.y4m --seconds 20 --size 720x576 --rate 25 --scene 2.5 >/dev/null
  f -i dvd.y4m -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -c:v mpeg2video -b:v 6M -maxrate 9M \
    -bufsize 1835k -g 15 -bf 2 -flags +ilme+ildct -c:a mp2 -b:a 224k -shortest -f vob dvd20.mpg
  rm -f dvd.y4m
  loop dvd20.mpg 30 dvd.mpg -f vob
fi

# times COMMAND... -> "wall cpu" seconds of the command (cpu: user + system, its children too)
times() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1, $2 + $3 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs alternate, and each pair gives a ratio, so that the machine's drifting load (other work on
# it) falls on both sides of a pair.
pairs=()
for _ in $(seq "$runs"); do
  ours=$(times "$tool" pictures hd.mp4)
  layered=$(times "$layer" pictures hd.mp4)
  theirs=$(times sh -c 'ffmpeg -v error -nostdin -i hd.mp4 -f rawvideo -pix_fmt bgr24 - >/dev/null')
  pairs+=("$ours $layered $theirs")
done
column() { printf '%s\n' "${pairs[@]}" | awk -v c="$1" '{ print $c }' | median; }
# ratio WALL CPU -> "speed cpu": medians of the pairs' ratios against ffmpeg (columns 5 and 6)
ratio() {
  printf '%s\n' "${pairs[@]}" | awk -v c="$1" '{ print $5 / $c }' | median | awk '{ printf "%.2f", $1 }'
  printf ' '
  printf '%s\n' "${pairs[@]}" | awk -v c="$2" '{ print $c / $6 }' | median | awk '{ printf "%.2f", $1 }'
}
read -r speed cpu <<<"$(ratio 1 2)"
read -r layerSpeed layerCpu <<<"$(ratio 3 4)"
echo "sequential, 1080p H.264 (500 pictures) to BGR24, medians of $runs alternating runs:" \
  "movie reader $(column 1) s wall / $(column 2) s processor, plug-in layer $(column 3) s / $(column 4) s," \
  "ffmpeg $(column 5) s / $(column 6) s; against ffmpeg (medians of the runs' ratios): movie reader" \
  "${speed}x its speed, ${cpu}x its processor time; plug-in layer ${layerSpeed}x, ${layerCpu}x"

uptime
for entry in "long.mp4:" "dvd.mpg:--mpeg"; do
  file=${entry%%:*} option=${entry#*:}
  # shellcheck disable=SC2086
  out=$("$tool" $option random "$file" "$picks" 7 2>&1)
  echo "random access, $file (10 minutes$([ -n "$option" ] && echo ", own demultiplexer")): $(echo "$out" | tr '\n' ' ')"
  out=$("$layer" random "$file" "$picks" 7 2>&1)
  echo "  through the plug-in layer: $(echo "$out" | tr '\n' ' ')"
done
