#!/usr/bin/env bash
# Quillset's video encoder against ffmpeg's mpeg2video (defaults, and its high-quality set) and
# mjpegtools' mpeg2enc, on real material: photographs panned and zoomed with film grain and hard
# cuts (tests/support/make_material.sh), rendered progressive and interlaced (top field first),
# 720x480 at 29.97 pictures/s, SECONDS_OF_CLIP seconds (default 10).
#
# Every encoder writes MPEG-2 at 4 Mbit/s constant rate with the GOP of the DVD templates (18
# pictures, two B pictures between references), single-threaded; interlaced material is coded
# interlaced (ffmpeg: +ilme+ildct). Quillset runs as the DVD templates set it up (MotionEstimate
# search, 9-bit DC, scene-change detection) with its quality tools (the command line's default)
# and with --design-quality. With VBR=1 the table also has two-pass VBR at 4 Mbit/s average,
# 8 Mbit/s maximum: Quillset's two-pass algorithm and its multipass constant-quality algorithm (the
# configuration's default) against ffmpeg's two-pass high-quality set.
#
# Per encoder the table gives the speed (pictures per second of process time, the best of REPEAT
# runs, default 1; the ratio to ffmpeg's high-quality set beside it), the bit rate, and PSNR-Y and
# SSIM-Y of the decoded pictures against the source (ffmpeg's psnr and ssim filters, both inputs
# from time 0). The machine may be shared: compare speeds within one run only.
#
# Options (environment): SET=holdout|dev (photographs; default holdout, the ones nothing was tuned
# on), KINDS (default "progressive interlaced"), SPEEDS (extra Quillset search speeds besides the
# templates' 5), VBR=1, MPEG2ENC=0 to leave mpeg2enc out, STATS=1 to print where each stream's
# bits go (bench/video_stream_stats.cpp: per picture type and macroblock kind).
#
# Needs: cmake, ninja, g++, bc, ffmpeg, mpeg2enc (apt: ffmpeg mjpegtools bc) and the photographs
# (apt: lomiri-wallpapers-16.04). Work files go to build/video-bench/compare.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build/video-bench}
work=$build/compare
seconds=${SECONDS_OF_CLIP:-10}
set_name=${SET:-holdout}
kinds=${KINDS:-progressive interlaced}
speeds=${SPEEDS:-}
repeat=${REPEAT:-1}
rate=4000000
hq="-mbd rd -trellis 2 -cmp 2 -subcmp 2 -dia_size 2 -precmp 2 -pre_dia_size 2 -last_pred 3 -mpv_flags +mv0"
hq="$hq -intra_vlc 1 -bidir_refine 4 -brd_scale 1"

for tool in cmake ninja g++ bc ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
use_mpeg2enc=${MPEG2ENC:-1}
command -v mpeg2enc >/dev/null || use_mpeg2enc=0

# ---- the encoder (Release) and the tools ------------------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_TESTS=OFF -DQUILLSET_BENCH=OFF >/dev/null
cmake --build "$build" --target qs_encoder_mux qs_encoder_video qs_encoder_demux qs_encoder_audio qs_encoder_kernels qs_encoder_framework qs_stream qs_source qs_mosrik3 qs_mosrik4 >/dev/null
libs="$build/source/libqs_source.a $(echo $build/encoder/libqs_encoder_{mux,video,demux,audio,kernels,framework}.a) $build/stream/libqs_stream.a"
g++ -O2 -std=c++20 -I"$root" -o "$build/bin/video_encode_driver" bench/video_encode_driver.cpp $libs -lpthread -ldl
g++ -O2 -std=c++20 -I"$root" -o "$build/bin/video_stream_stats" bench/video_stream_stats.cpp $libs -lpthread -ldl
driver=$root/$build/bin/video_encode_driver
stats=$root/$build/bin/video_stream_stats

mkdir -p "$work"
cd "$work"

# Process time (user + system) of a command, in seconds.
cpu_time() {
  /usr/bin/time -f "%U %S" -o time.txt "$@" >/dev/null 2>&1 || true
  awk '{print $1 + $2}' time.txt
}

# The best process time of REPEAT runs of a command.
best_time() {
  local best="" t
  for ((i = 0; i < repeat; ++i)); do
    t=$(cpu_time "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# "kbit/s PSNR-Y SSIM-Y" of a stream against the clip.
measure() { # stream clip frames
  local bytes kbits m psnr ssim
  bytes=$(stat -c %s "$1")
  kbits=$(echo "$bytes * 8 * 30000 / 1001 / $3 / 1000" | bc -l)
  m=$(ffmpeg -nostdin -i "$1" -i "$2" \
    -lavfi "[0:v]setpts=PTS-STARTPTS,split[a][b];[1:v]setpts=PTS-STARTPTS,split[c][d];[a][c]psnr;[b][d]ssim" \
    -f null - 2>&1 || true)
  psnr=$(echo "$m" | grep -o 'PSNR y:[0-9.inf]*' | tail -1 | sed 's/PSNR y://')
  ssim=$(echo "$m" | grep -o 'SSIM Y:[0-9.]*' | tail -1 | sed 's/SSIM Y://')
  printf "%10.1f %9s %8s" "$kbits" "$psnr" "$ssim"
}

ff_common="-nostdin -v error -threads 1 -c:v mpeg2video -g 18 -bf 2 -bufsize 1835008"
ff_cbr="-b:v $rate -minrate $rate -maxrate $rate"

for kind in $kinds; do
  clip=clip-$set_name-$kind.y4m
  [ -f "$clip" ] || "$root/tests/support/make_material.sh" "$kind" "$clip" --set "$set_name" --seconds "$seconds"
  frames=$(( ($(stat -c %s "$clip") - $(head -1 "$clip" | wc -c)) / (720 * 480 * 3 / 2 + 6) ))
  il=""; qil=""
  if [ "$kind" = interlaced ]; then il="-flags +ilme+ildct -top 1"; qil="--interlaced"; fi

  names=() ; commands=()
  add() { names+=("$1"); commands+=("$2"); }
  add quillset "$driver $clip quillset.m2v --rate $rate --gop 1 5 2 --speed 5 $qil"
  add quillset-design "$driver $clip quillset-design.m2v --rate $rate --gop 1 5 2 --speed 5 $qil --design-quality"
  for s in $speeds; do
    add "quillset-s$s" "$driver $clip quillset-s$s.m2v --rate $rate --gop 1 5 2 --speed $s $qil"
  done
  add ffmpeg "ffmpeg -i $clip $ff_common $ff_cbr $il -f mpeg2video -y ffmpeg.m2v"
  add ffmpeg-hq "ffmpeg -i $clip $ff_common $ff_cbr $hq $il -f mpeg2video -y ffmpeg-hq.m2v"
  if [ "$use_mpeg2enc" = 1 ]; then
    # -I 1: interlaced (field-aware) coding, 0: progressive.
    add mpeg2enc "sh -c 'mpeg2enc -v 0 -f 8 -b $((rate / 1000)) --cbr -V 224 -G 18 -g 18 -R 2 -I $([ "$kind" = interlaced ] && echo 1 || echo 0) -a 2 -o mpeg2enc.m2v < $clip'"
  fi
  if [ "${VBR:-0}" = 1 ]; then
    add quillset-vbr2pass "$driver $clip quillset-vbr2pass.m2v --rate $rate --vbr2pass 8000000 --gop 1 5 2 --speed 5 $qil"
    add quillset-vbrcq "$driver $clip quillset-vbrcq.m2v --rate $rate --vbrcq 8000000 --gop 1 5 2 --speed 5 $qil"
    add ffmpeg-hq-2pass "sh -c 'ffmpeg -i $clip $ff_common -b:v $rate -maxrate 8000000 $hq $il -pass 1 -passlogfile ff2pass -f null - &&
      ffmpeg -i $clip $ff_common -b:v $rate -maxrate 8000000 $hq $il -pass 2 -passlogfile ff2pass -f mpeg2video -y ffmpeg-hq-2pass.m2v'"
  fi

  echo
  echo "== $set_name photographs, $kind, $frames pictures, 720x480, $((rate / 1000)) kbit/s"
  printf "%-18s %12s %8s %10s %9s %8s\n" encoder pictures/s "vs HQ" kbit/s PSNR-Y SSIM-Y
  declare -A fps=()
  for i in "${!names[@]}"; do
    t=$(best_time sh -c "${commands[$i]}")
    fps[${names[$i]}]=$(echo "$frames / $t" | bc -l)
  done
  for i in "${!names[@]}"; do
    name=${names[$i]}
    ratio=$(echo "${fps[$name]} / ${fps[ffmpeg-hq]}" | bc -l)
    printf "%-18s %12.1f %7.2fx %s\n" "$name" "${fps[$name]}" "$ratio" "$(measure "$name.m2v" "$clip" "$frames")"
  done
  if [ "${STATS:-0}" = 1 ]; then
    for name in quillset ffmpeg-hq; do
      ffmpeg -nostdin -v error -i "$name.m2v" -f rawvideo -pix_fmt yuv420p -y "$name.yuv"
      echo "-- $name"
      "$stats" "$name.m2v" "$clip" "$name.yuv"
      rm -f "$name.yuv"
    done
  fi
  unset fps
done
