#!/usr/bin/env bash
# The whole job against ffmpeg on the same machine in the same run: a 1080p H.264 movie with AAC
# stereo sound (photographs panned and zoomed with grain and hard cuts, tests/support/make_material.sh,
# coded by libx264 at 8 Mbit/s) made into a DVD program stream by
#   A: quillset encode -t dvd-ntsc-16:9-mpa MOVIE          (the template's defaults, threads on)
#   B: ffmpeg -i MOVIE -target ntsc-dvd OUT.mpg
# Runs alternate A B A B ... (RUNS pairs, default 5); the table gives the medians of wall and
# processor seconds and the median of the pair-by-pair ratios B/A (A's speed as a share of B's).
# The load average before and after is printed: the machine may be shared.
#
# Quality: PSNR-Y and SSIM-Y of every output's pictures against the source scaled to 720x480
# (REF_SCALERS, default "own area lanczos"), both from their first picture. "own" measures the
# encoding alone: each output against the pictures its own program scaled (quillset's outputs
# against the track pictures the job's movie gives, written by job_movie_tool; ffmpeg's against
# ffmpeg's bicubic scaling, which -target uses); area and lanczos are one common reference made by
# ffmpeg's scaler for all outputs (area is close to the program's own scaling); the picture counts must agree and no picture may fall
# below 25 dB (pictures that do not line up). Besides the two commands' defaults (the template
# codes 4 Mbit/s CBR, ffmpeg's target 6 Mbit/s) the table has each at the other's rate (quillset
# --set Video.CBR_BitRate=6000000, ffmpeg -b:v 4000k), so that both are compared at one rate too.
#
# Where the program's time goes (BREAKDOWN=1, the default, with perf): processor samples of one
# run, by library and function, in the steps decode (libavcodec: H.264 and AAC), colour conversion
# (libswscale), scaling (the resizer), picture import, video encode, audio encode, multiplex, other;
# then by thread (encoding thread, analysis workers, read-ahead, the rest).
#
#   bench/job_speed_compare.sh [WORK_FOLDER]   (default build/bench/job-speed)
# Environment: RUNS, SECONDS_OF_CLIP (default 12), SET (photographs, default holdout), BUILD (the
# build folder, default build/bench), REF_SCALERS, BREAKDOWN=0.
# Needs: ffmpeg with libx264, time, perf for the breakdown (scripts/deps.sh bench; perf: linux-perf).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/bench/job-speed}
runs=${RUNS:-5}
seconds=${SECONDS_OF_CLIP:-12}
set=${SET:-holdout}
build=${BUILD:-$root/build/bench}
scalers=${REF_SCALERS:-own area lanczos}
# A build folder given in BUILD is used as it is configured; the default one is set up here.
[ -n "${BUILD:-}" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSET_TESTS=OFF \
  -DQUILLSET_BENCH=ON >/dev/null
nice -n 10 cmake --build "$build" --target quillset job_movie_tool >/dev/null
build=$(cd "$build" && pwd) # a relative BUILD still names it after the cd below
quillset=$build/bin/quillset
mkdir -p "$work"
cd "$work"
f() { ffmpeg -v error -nostdin -y "$@"; }

movie=movie1080-$set-$seconds.mp4
if [ ! -f "$movie" ]; then
  "$root/tests/support/make_material.sh" progressive source.y4m --size 1920x1080 --rate 30000/1001 \
    --aspect 16:9 --seconds "$seconds" --set "$set"
  f -i source.y4m -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.1" \
    -filter_complex "[1:a][2:a]amix=inputs=2,aformat=channel_layouts=stereo[a]" -map 0:v -map "[a]" -shortest \
    -c:v libx264 -preset fast -b:v 8M -maxrate 12M -bufsize 12M -pix_fmt yuv420p \
    -c:a aac -b:a 192k -ar 48000 "$movie"
  rm -f source.y4m
fi

A=("$quillset" encode -t dvd-ntsc-16:9-mpa -q -y -o quillset "$movie")
B=(ffmpeg -v error -nostdin -y -i "$movie" -target ntsc-dvd ffmpeg.mpg)
# One run: "wall cpu" in seconds.
timed() {
  /usr/bin/time -o time.txt -f '%e %U %S' "$@" >/dev/null 2>&1
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' time.txt
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
"${A[@]}" >/dev/null 2>&1 # warm-up (caches, the material's pages)
: >times.txt
for ((r = 0; r < runs; ++r)); do
  read -r aw ac < <(timed "${A[@]}")
  read -r bw bc < <(timed "${B[@]}")
  echo "$aw $ac $bw $bc" >>times.txt
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
col() { awk "{print \$$1}" times.txt | median; }
ratio() { awk "{print \$$2 / \$$1}" times.txt | median; }
printf "%-10s %10s %10s\n" "" "wall s" "cpu s"
printf "%-10s %10s %10s\n" quillset "$(col 1)" "$(col 2)" ffmpeg "$(col 3)" "$(col 4)"
printf "quillset's speed / ffmpeg's (median of %d pairs): wall %.3f, processor %.3f\n" "$runs" \
  "$(ratio 1 3)" "$(ratio 2 4)"

# Quality against the source scaled once.
f -i "$movie" -an -target ntsc-dvd -b:v 4000k ffmpeg-4M.mpg
"$quillset" encode -t dvd-ntsc-16:9-mpa -q -y --set Video.CBR_BitRate=6000000 -o quillset-6M "$movie" >/dev/null 2>&1
pictures() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1" | head -1; }
want=$(pictures "$movie")
printf "\n%-22s %6s" output Mbit/s
for s in $scalers; do printf " %14s %9s" "PSNR-Y($s)" "SSIM-Y"; done
echo
for out in quillset.mpg quillset-6M.mpg ffmpeg.mpg ffmpeg-4M.mpg; do
  got=$(pictures "$out")
  [ "$got" = "$want" ] || { echo "$out: $got pictures, the source has $want" >&2; exit 1; }
  rate=$(ffprobe -v error -show_entries format=duration,size -of csv=p=0 "$out" |
    awk -F, '{printf "%.2f", $2 * 8 / $1 / 1e6}')
  printf "%-22s %6s" "$out" "$rate"
  for s in $scalers; do
    ref=$s
    if [ "$s" = own ]; then
      case $out in
        quillset*)
          ref=own-quillset
          if [ ! -f reference-$ref.yuv ]; then
            "$build/bin/job_movie_tool" "$movie" own.y4m --size 720x480 --rate-code 4 >/dev/null 2>&1
            f -i own.y4m -f rawvideo -pix_fmt yuv420p reference-$ref.yuv
            rm -f own.y4m
          fi ;;
        *) ref=bicubic ;;
      esac
    fi
    [ -f "reference-$ref.yuv" ] || f -i "$movie" -vf "scale=720:480:flags=$ref" -f rawvideo -pix_fmt yuv420p "reference-$ref.yuv"
    m=$(ffmpeg -nostdin -i "$out" -f rawvideo -pix_fmt yuv420p -s 720x480 -framerate 30000/1001 -i "reference-$ref.yuv" \
      -lavfi "[0:v]setpts=PTS-STARTPTS,split[a][b];[1:v]setpts=PTS-STARTPTS,split[c][d];[a][c]psnr=stats_file=psnr.log;[b][d]ssim" \
      -f null - 2>&1)
    # Pictures that do not line up fall far below the rest (about 15 dB on this material).
    worst=$(grep -o 'psnr_y:[0-9.inf]*' psnr.log | cut -d: -f2 | sort -g | head -1)
    awk -v w="$worst" 'BEGIN { exit !(w > 25) }' || { echo "$out: a picture at $worst dB: the pictures do not line up" >&2; exit 1; }
    printf " %14s %9s" "$(grep -o 'PSNR y:[0-9.inf]*' <<<"$m" | tail -1 | cut -d: -f2)" \
      "$(grep -o 'SSIM Y:[0-9.]*' <<<"$m" | tail -1 | cut -d: -f2)"
  done
  echo
done

[ "${BREAKDOWN:-1}" = 1 ] && command -v perf >/dev/null || exit 0
perf record -q -F 999 -o perf.data -- "${A[@]}" >/dev/null 2>&1
echo
echo "where quillset's processor time goes (perf samples of one run):"
perf report -i perf.data --no-children --sort dso,symbol -g none --percent-limit 0 --stdio 2>/dev/null |
  awk '/^ +[0-9.]+%/ {
    share = $1; sub(/%/, "", share); dso = $2; line = $0
    step = "other (kernel, C library, start-up)"
    if (dso ~ /libavcodec/) step = "decode (libavcodec: H.264, AAC)"
    else if (dso ~ /libswscale/) step = "colour conversion (libswscale)"
    else if (dso ~ /libavformat|libavutil|libswresample/) step = "demultiplex, sound conversion (FFmpeg)"
    else if (dso == "quillset") {
      if (line ~ /GrayOutputs|GrayRow|HorizontalOutputs|HorizontalRow|VerticalRow|VerticalFewTaps|VerticalBytes|Resize|Contribution/)
        step = "scaling (resizer)"
      else if (line ~ /Import|ColorConversion/) step = "picture import (BGR to YUV)"
      else if (line ~ /mpa::|Psyc|Subband|AudioEncoder|AudioFrame|ReadSamples|Resampl/) step = "audio encode"
      else if (line ~ /Packetizer|Multiplex|PESPacket|Mux/) step = "multiplex"
      else step = "video encode"
    }
    total[step] += share
  } END { for (s in total) printf "  %6.2f%%  %s\n", total[s], s }' | sort -rn
# The same samples by thread: the encoding thread codes the pictures in turn (the part that does
# not spread over the processors), the analysis workers search motion ahead of it, the read-ahead
# thread decodes and scales; the decoder's frame threads keep the program's name.
echo "by thread:"
perf report -i perf.data --no-children --sort comm -g none --percent-limit 0.5 --stdio 2>/dev/null |
  awk '/^ +[0-9.]+%/ { printf "  %7s  %s\n", $1, $2 }'

