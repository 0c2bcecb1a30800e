#!/usr/bin/env bash
# Installs the Debian packages a task needs, when they are missing.
#   scripts/deps.sh build   compiler, CMake, Ninja, CLI11, inih for the settings files, nlohmann-json
#                           for the plan's JSON form, cpp-httplib for the wizard's server, TurboJPEG
#                           for the preview pictures, FFmpeg's libraries for the movie readers, the
#                           Debian packaging tools
#   scripts/deps.sh test    + GoogleTest, Google Benchmark, clang's fuzzer, the reference decoders
#                             and authoring tools the conformance tests judge streams with, the
#                             photographs the test material is rendered from, chromium, Node.js
#                             and npm for the wizard's browser test, GNU parallel and a single-node
#                             Slurm (slurm-wlm, munge) for the encode farm's runs
#   scripts/deps.sh bench   + the peer encoders and measuring tools of the comparison scripts
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcli11-dev libinih-dev nlohmann-json3-dev libcpp-httplib-dev libturbojpeg0-dev
          libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev dpkg-dev)
case "${1:-build}" in
  test | bench)
    packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev ffmpeg sox mpeg2dec dvdauthor vcdimager
               xorriso genisoimage lsdvd mpv mjpegtools lomiri-wallpapers-16.04 chromium nodejs parallel
               slurm-wlm munge) ;;&
  bench)
    packages+=(twolame espeak-ng python3-numpy bc time) ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Debian's nodejs comes without npm (a Node.js from elsewhere brings its own).
if [ "${1:-build}" != build ] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
