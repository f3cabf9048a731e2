#!/usr/bin/env bash
# Ogg Vorbis encoding: ten minutes of 44.1 kHz 16-bit stereo through the
# recorder's Ogg chain (kestra-cli encode --format ogg: Vorbis encoder, Ogg
# multiplexer, File Writer) against oggenc at the same Vorbis quality. The
# stored Ogg settings are set to quality level 50, which the recorder turns
# into Vorbis quality 50 × 0.011 − 0.1 = 0.45, oggenc's -q 4.5.
# Usage: ogg.sh KESTRA_CLI
source "$(dirname "$0")/lib/compare.sh"
cli=$1
w=$bench_work

# OggSettings: min 64, max 128, nominal 112 kbit/s, quality mode, level 50.0.
"$cli" config "OGG Configuration" 400000008000000070000000010000000000000000004940 >/dev/null
make_test_wav "$w/in.wav"
compare ogg oggenc \
  "'$cli' encode --format ogg '$w/in.wav' '$w/kestra.ogg'" \
  "oggenc --quiet -q 4.5 -o '$w/oggenc.ogg' '$w/in.wav'" \
  "$w/kestra.ogg" "$w/oggenc.ogg"
