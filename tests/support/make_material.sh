#!/usr/bin/env bash
# Renders test and benchmark material from real photographs (Debian's lomiri-wallpapers-16.04):
# each photograph is panned or zoomed for one scene, with temporal grain, and the scenes are joined
# with hard cuts. The result is a YUV4MPEG2 file.
#
#   make_material.sh KIND OUT.y4m [options]
#
# KIND:
#   progressive   progressive pictures at the rate (default 30000/1001)
#   interlaced    rendered at twice the rate and woven into interlaced frames, top field first
#   interlaced-bff  the same, bottom field first
#   film          film frames at 24000/1001 (grain changes per film frame)
#   telecine      the film telecined 3:2 to 30000/1001, top field first (--bff: bottom first)
#   sixty         progressive pictures at twice the rate (the source of the interlaced kinds)
#
# Options:
#   --seconds S     length (default 10)
#   --scene S       seconds per photograph, a hard cut between them (default 2.5)
#   --size WxH      picture size (default 720x480)
#   --aspect 4:3|16:9   display aspect of the pictures (default 4:3); the samples are not square
#   --rate N/D      picture rate of progressive/interlaced/sixty (default 30000/1001; 25 for PAL)
#   --set dev|holdout   which photographs: the development set or the held-out set (default dev)
#   --grain N       strength of the grain, 0 for none (default 6)
#   --dark          the third scene is dark (a night scene: low light, raised grain)
#   --skip N        drop the first N output frames (moves a telecine cadence to another phase)
#   --bff           telecine: bottom field first
set -euo pipefail

kind=${1:?kind}
out=${2:?output file}
shift 2
seconds=10 scene=2.5 size=720x480 aspect=4:3 rate=30000/1001 set=dev grain=6 dark=0 skip=0 bff=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --scene) scene=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --aspect) aspect=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --set) set=$2; shift 2 ;;
    --grain) grain=$2; shift 2 ;;
    --dark) dark=1; shift ;;
    --skip) skip=$2; shift 2 ;;
    --bff) bff=1; shift ;;
    *) echo "make_material.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

dir=/usr/share/backgrounds
case "$set" in
  dev) photos=(Bridge_by_Sander_Klootwijk.jpg Dragonfly_by_Bolly.jpg Kleiber_by_Lukas_Baubkus.jpg
               Picture_0B_by_freespace.jpg Wine_by_Jakkub_Mede.jpg aitzgorri_by_Aitzol_Berasategi.jpg
               life_by_Aitzol_Berasategi.jpg seeding_by_Clements_Engelhardt.jpg) ;;
  holdout) photos=(picosdeeuropa_by_Aitzol_Berasategi.jpg free_by_Peter_Nerlich.jpg
                   sunset_by_Aitzol_Berasategi.jpg friends_by_Aitzol_Berasategi.jpg
                   Picture_1A_by_freespace.jpg) ;;
  *) echo "make_material.sh: --set is dev or holdout" >&2; exit 2 ;;
esac
for photo in "${photos[@]}"; do
  if [ ! -f "$dir/$photo" ]; then
    echo "make_material.sh: $dir/$photo is missing (apt-get install lomiri-wallpapers-16.04)" >&2
    exit 1
  fi
done

width=${size%x*}
height=${size#*x}
case "$kind" in
  progressive) render=$rate ;;
  interlaced | interlaced-bff | sixty) render="2*($rate)" ;;
  film | telecine) render=24000/1001 ;;
  *) echo "make_material.sh: unknown kind $kind" >&2; exit 2 ;;
esac
render=$(awk -v r="$render" 'BEGIN {
  gsub(/[()]/, "", r); m = 1
  if (r ~ /^2\*/) { m = 2; r = substr(r, 3) }
  n = split(r, p, "/"); if (n == 1) p[2] = 1
  printf "%d/%d", p[1] * m, p[2] }')
frames_per_scene=$(awk -v s="$scene" -v r="$render" 'BEGIN { split(r, p, "/"); printf "%d", s * p[1] / p[2] + 0.5 }')
total=$(awk -v s="$seconds" -v r="$render" 'BEGIN { split(r, p, "/"); printf "%d", s * p[1] / p[2] + 0.5 }')
case "$kind" in interlaced | interlaced-bff) total=$(( (total + 1) / 2 * 2 )) ;; esac
# The sample aspect that shows the pictures at the display aspect.
aspect_w=${aspect%:*}
aspect_h=${aspect#*:}
sar="$((aspect_w * height))/$((aspect_h * width))"
scenes=$(( (total + frames_per_scene - 1) / frames_per_scene ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The photographs at four times the picture size, so that the pans and zooms move by quarter pixels;
# cut to the display aspect first, then squeezed to the picture's samples.
big_w=$((width * 4))
big_h=$((height * 4))
crop_w=$((big_h * aspect_w / aspect_h))
list="$work/scenes.txt"
: > "$list"
for ((i = 0; i < scenes; i++)); do
  photo=${photos[$((i % ${#photos[@]}))]}
  frames=$frames_per_scene
  if [ $(( (i + 1) * frames_per_scene )) -gt "$total" ]; then frames=$((total - i * frames_per_scene)); fi
  n=$frames
  # Four kinds of camera move, one per scene in turn.
  case $((i % 4)) in
    0) z="1.15" x="(iw-iw/zoom)*on/$n" y="(ih-ih/zoom)/2" ;;
    1) z="1+0.3*on/$n" x="(iw-iw/zoom)/2" y="(ih-ih/zoom)/2" ;;
    2) z="1.2" x="(iw-iw/zoom)*(1-on/$n)" y="(ih-ih/zoom)*on/$n" ;;
    3) z="1.3-0.25*on/$n" x="(iw-iw/zoom)*0.3" y="(ih-ih/zoom)*0.6" ;;
  esac
  look=""
  scene_grain=$grain
  if [ "$dark" = 1 ] && [ "$i" = 2 ]; then
    look=",eq=brightness=-0.25:contrast=0.55:gamma=0.8"
    scene_grain=$((grain * 3 / 2 + 1))
  fi
  noise=""
  [ "$scene_grain" -gt 0 ] && noise=",noise=c0s=${scene_grain}:c0f=t:c1s=$((scene_grain / 2)):c1f=t:c2s=$((scene_grain / 2)):c2f=t"
  ffmpeg -nostdin -v error -y -i "$dir/$photo" \
    -vf "scale=${crop_w}:${big_h}:force_original_aspect_ratio=increase,crop=${crop_w}:${big_h},scale=${big_w}:${big_h},format=yuv444p" \
    -frames:v 1 "$work/photo$i.png"
  ffmpeg -nostdin -v error -y -i "$work/photo$i.png" \
    -vf "format=yuv444p,loop=loop=$((frames - 1)):size=1:start=0,zoompan=z='$z':x='$x':y='$y':d=1:s=${width}x${height}:fps=$render${look}${noise},format=yuv420p" \
    -frames:v "$frames" -f yuv4mpegpipe "$work/scene$i.y4m"
  echo "file '$work/scene$i.y4m'" >> "$list"
done

case "$kind" in
  progressive | sixty | film) shape="setfield=prog" ;;
  interlaced) shape="tinterlace=mode=interleave_top,setfield=tff" ;;
  interlaced-bff) shape="tinterlace=mode=interleave_bottom,setfield=bff" ;;
  telecine)
    if [ "$bff" = 1 ]; then shape="telecine=first_field=bottom:pattern=23,setfield=bff"
    else shape="telecine=first_field=top:pattern=23,setfield=tff"; fi ;;
esac
[ "$skip" -gt 0 ] && shape="$shape,trim=start_frame=$skip,setpts=PTS-STARTPTS"
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -vf "$shape,setsar=$sar" -pix_fmt yuv420p -f yuv4mpegpipe "$out"
