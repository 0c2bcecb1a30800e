#!/usr/bin/env bash
# Renders telecined film as an editor leaves it: each scene of the film (make_material.sh film,
# real photographs panned and zoomed with grain) is telecined 3:2 on its own and cut at a
# different point of its cadence, so that at every hard cut the cadence breaks and resumes at
# another phase (and a film frame may keep only one of its fields). Optionally a section of true
# interlaced video (every field its own moment) is spliced in after the second scene.
#
#   make_telecine_edits.sh FILM.y4m SOURCE.y4m [options]
#
# FILM.y4m receives the film frames (23.976 per second), SOURCE.y4m the edited interlaced clip
# (29.97 per second) made from them.
#
# Options:
#   --seconds S        length of the film (default 10)
#   --scene S          seconds per scene (default 2.5)
#   --size WxH         picture size (default 720x480)
#   --set dev|holdout  which photographs (default dev)
#   --phases "P..."    frames cut from the start of each telecined scene, in turn (default "0 2 4 1 3")
#   --video S          splice S seconds of true interlaced video in after the second scene
#   --bff              bottom field first (telecine and video)
#   --dark             the third scene is dark
#   --given            FILM.y4m exists: telecine it instead of rendering the film
set -euo pipefail

film=${1:?film output}
out=${2:?source output}
shift 2
seconds=10 scene=2.5 size=720x480 set=dev phases="0 2 4 1 3" video=0 bff=0 dark=() given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --scene) scene=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --set) set=$2; shift 2 ;;
    --phases) phases=$2; shift 2 ;;
    --video) video=$2; shift 2 ;;
    --bff) bff=1; shift ;;
    --dark) dark=(--dark); shift ;;
    --given) given=1; shift ;;
    *) echo "make_telecine_edits.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$given" = 0 ]; then
  "$here/make_material.sh" film "$film" --seconds "$seconds" --scene "$scene" --size "$size" --set "$set" "${dark[@]}"
fi
per_scene=$(awk -v s="$scene" 'BEGIN { printf "%d", s * 24000 / 1001 + 0.5 }')
total=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 24000 / 1001 + 0.5 }')
scenes=$(( (total + per_scene - 1) / per_scene ))
read -r -a phase <<<"$phases"

if [ "$bff" = 1 ]; then
  telecine="telecine=first_field=bottom:pattern=23,setfield=bff"
  order=bff
else
  telecine="telecine=first_field=top:pattern=23,setfield=tff"
  order=tff
fi
list="$work/list.txt"
: >"$list"
for ((i = 0; i < scenes; i++)); do
  p=${phase[$((i % ${#phase[@]}))]}
  first=$((i * per_scene))
  last=$(( first + per_scene < total ? first + per_scene : total ))
  ffmpeg -nostdin -v error -y -i "$film" \
    -vf "trim=start_frame=$first:end_frame=$last,setpts=PTS-STARTPTS,$telecine,trim=start_frame=$p,setpts=PTS-STARTPTS" \
    -pix_fmt yuv420p -f yuv4mpegpipe "$work/scene$i.y4m"
  echo "file '$work/scene$i.y4m'" >>"$list"
  if [ "$i" = 1 ] && [ "$video" != 0 ]; then
    kind=interlaced
    [ "$bff" = 1 ] && kind=interlaced-bff
    # The middle of a longer camera move, so that no field repeats a film frame's.
    long=$(awk -v s="$video" 'BEGIN { print s + 1 }')
    "$here/make_material.sh" "$kind" "$work/video-long.y4m" --seconds "$long" --scene "$long" --size "$size" \
      --set "$set"
    frames=$(awk -v s="$video" 'BEGIN { printf "%d", s * 30000 / 1001 + 0.5 }')
    ffmpeg -nostdin -v error -y -i "$work/video-long.y4m" \
      -vf "trim=start_frame=15:end_frame=$((15 + frames)),setpts=PTS-STARTPTS" -pix_fmt yuv420p \
      -f yuv4mpegpipe "$work/video.y4m"
    echo "file '$work/video.y4m'" >>"$list"
  fi
done
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -vf "setfield=$order" -pix_fmt yuv420p \
  -f yuv4mpegpipe "$out"
