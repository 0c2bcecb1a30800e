#!/usr/bin/env bash
# Inverse 3:2 pulldown on telecined film against ffmpeg's fieldmatch,decimate followed by its
# mpeg2video at the same bit rate.
#
# The film is rendered from real photographs (tests/support/make_material.sh: pans and zooms with
# grain, a hard cut every 2.5 s, the third scene dark, SECONDS_OF_CLIP seconds, default 10) out of
# the photographs set SET (default holdout, kept apart from the ones the detector was tuned on),
# and telecined 3:2 to 29.97 interlaced frames in five ways:
#   telecine      the whole film, top field first (ffmpeg's telecine, pattern 23)
#   telecine-bff  the same, bottom field first
#   edited        each scene telecined on its own and cut at another phase of its cadence (a film
#                 frame may keep one field), one second of true interlaced video after the second
#                 scene (tests/support/make_telecine_edits.sh)
#   edited-bff    the same at other phases, bottom field first, without video
#   interlaced    true interlaced video (every field its own moment), which must keep every field
# Quillset encodes each with the DVD Film template (4 Mbit/s CBR, Auto_Inv32Pulldown); ffmpeg
# runs fieldmatch,decimate and mpeg2video at 4 Mbit/s CBR with the templates' GOP (18 pictures,
# two B pictures) and VBV buffer. Two more rows code the original film frames directly at 23.976
# (Quillset with the same template set to progressive coding at 23.976, and ffmpeg's mpeg2video),
# which tells the coding's share of the figures from the inverse pulldown's.
#
# bench/film_quality.py judges each stream against the film frames (see its header): pictures,
# repeat_first_field count, fields shown against the source's, pictures woven from two film frames,
# the largest number of pictures from a cadence break until the film frames are whole again, and
# the luminance PSNR of the film frames (mean and lowest).
#
# Needs: cmake, ninja, ffmpeg, python3 with numpy (apt: ffmpeg python3-numpy), the photographs
# (lomiri-wallpapers-16.04). Work files go to build/film-bench/compare.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build/film-bench}
work=$build/compare
seconds=${SECONDS_OF_CLIP:-10}
set=${SET:-holdout}
rate=4000000
template="DVD Film (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

for tool in cmake ninja ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
"$python" -c "import numpy" 2>/dev/null || { echo "missing: python3-numpy" >&2; exit 1; }

# ---- the program (Release) -----------------------------------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_TESTS=OFF -DQUILLSET_BENCH=OFF >/dev/null
cmake --build "$build" --target quillset >/dev/null

# ---- the material --------------------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
cd "$work"
material="$root/tests/support"
"$material/make_material.sh" film film.y4m --seconds "$seconds" --set "$set" --dark
ffmpeg -nostdin -v error -i film.y4m -vf "telecine=first_field=top:pattern=23,setfield=tff" -pix_fmt yuv420p \
  -f yuv4mpegpipe telecine.y4m
ffmpeg -nostdin -v error -i film.y4m -vf "telecine=first_field=bottom:pattern=23,setfield=bff" -pix_fmt yuv420p \
  -f yuv4mpegpipe telecine-bff.y4m
"$material/make_telecine_edits.sh" film.y4m edited.y4m --given --seconds "$seconds" --set "$set" --video 1
"$material/make_telecine_edits.sh" film.y4m edited-bff.y4m --given --seconds "$seconds" --set "$set" --bff \
  --phases "3 1 4 2"
"$material/make_material.sh" interlaced interlaced.y4m --seconds "$seconds" --set "$set"

# ---- the encoders and the table --------------------------------------------------------------------
row() { # clip encoder json
  "$python" - "$1" "$2" "$3" <<'EOF'
import json, sys
clip, encoder, r = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
if "progressive" in encoder:
    r.pop("field_psnr", None)  # a progressive sequence has no field order to check
def pair(key):
    v = r.get(key)
    return f"{v[0]:.2f}/{v[1]:.2f}" if v else "-"
rec = r.get("recovery", {})
print(f"{clip:13} {encoder:22} {r['pictures']:>8} {r.get('repeats', 0):>7} {r.get('mixed', '-'):>6} "
      f"{rec.get('worst', '-'):>8} {pair('film_psnr'):>13} {pair('field_psnr'):>13}")
EOF
}
printf "%-13s %-22s %8s %7s %6s %8s %13s %13s\n" clip encoder pictures repeats woven recovery "film dB" "field dB"
for clip in telecine telecine-bff edited edited-bff interlaced; do
  film=film.y4m
  [ "$clip" = interlaced ] && film=-
  "$root/$build/bin/quillset" encode -q --threads 0 -t "$template" -o "quillset-$clip" "$clip.y4m"
  row "$clip" "quillset (DVD Film)" "$("$python" "$root/bench/film_quality.py" "$film" "$clip.y4m" "quillset-$clip.mpg" --json)"
  [ "$clip" = interlaced ] && continue
  ffmpeg -nostdin -v error -i "$clip.y4m" -vf fieldmatch,decimate -threads 1 -c:v mpeg2video -b:v $rate \
    -minrate $rate -maxrate $rate -bufsize 1835008 -g 18 -bf 2 -f mpeg2video -y "ffmpeg-$clip.m2v"
  row "$clip" "ffmpeg fieldmatch" "$("$python" "$root/bench/film_quality.py" "$film" "$clip.y4m" "ffmpeg-$clip.m2v" \
    --progressive --as-recorded --json)"
done
# The film frames coded directly at 23.976 (progressive): the coding's share.
"$root/$build/bin/quillset" encode -q --threads 0 -t "$template" -o quillset-film film.y4m \
  --set Video.VideoEncodeMode=MPEGVideoEncoder_VideoEncodeMode_Progressive --set Video.FrameRate=1
row film "quillset progressive" "$("$python" "$root/bench/film_quality.py" film.y4m film.y4m quillset-film.mpg --json)"
ffmpeg -nostdin -v error -i film.y4m -threads 1 -c:v mpeg2video -b:v $rate -minrate $rate -maxrate $rate \
  -bufsize 1835008 -g 18 -bf 2 -f mpeg2video -y ffmpeg-film.m2v
row film "ffmpeg progressive" "$("$python" "$root/bench/film_quality.py" film.y4m film.y4m ffmpeg-film.m2v --json)"
