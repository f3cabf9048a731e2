#!/usr/bin/env bash
# Installs every Debian 12 package Kestra needs to build, run, test and benchmark.
# Safe to run again: packages already present are skipped by apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # user interface
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # SVG icons: Qt's SVG image and icon plugins
  libqt6svg6
  # sound server, its client library and tools
  libpulse-dev pulseaudio pulseaudio-utils
  # codecs and containers
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  libmp3lame-dev libvorbis-dev libogg-dev
  # other libraries
  libboost-dev libcurl4-openssl-dev
  # tests and benchmarks (a whole-program session runs under xvfb-run, driven by xdotool)
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool
  # reference tools used by interop tests and benchmarks
  ffmpeg lame vorbis-tools oggz-tools sox mp3val
  # the desktop entry's checker
  desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
