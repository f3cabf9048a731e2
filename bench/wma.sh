#!/usr/bin/env bash
# WMA encoding: ten minutes of 44.1 kHz 16-bit stereo through the recorder's
# WMA chain (kestra-cli encode --format wma: the file decoded by the FFmpeg
# decoder into the ASF writer with the default WMA settings, "Windows Media
# Audio 9" at "128 kbps, 44 kHz, stereo CBR") against ffmpeg encoding the same
# file with wmav2 at 128 kbit/s into ASF.
# Usage: wma.sh KESTRA_CLI
source "$(dirname "$0")/lib/compare.sh"
cli=$1
w=$bench_work
make_test_wav "$w/in.wav"
compare wma ffmpeg \
  "'$cli' encode --format wma '$w/in.wav' '$w/kestra.wma'" \
  "ffmpeg -v error -y -i '$w/in.wav' -c:a wmav2 -b:a 128k '$w/ffmpeg.wma'" \
  "$w/kestra.wma" "$w/ffmpeg.wma"
