#!/usr/bin/env bash
# Ogg Vorbis playback: a 60-minute 44.1 kHz stereo file (oggenc -q 4.5) decoded
# through the recorder's splitter and decoder into a renderer that counts
# frames (kestra-ogg-decode, 16-bit output) against oggdec writing 16-bit PCM
# to /dev/null. Prints the CPU ratio, then the peak memory of the decoder on a
# 10-minute and the 60-minute file: the page queues are bounded by their
# marks, so it does not grow with the file.
# Usage: ogg-decode.sh KESTRA_CLI THROUGHPUT_DRIVER DECODE_FILE OGG_DECODE
source "$(dirname "$0")/lib/compare.sh"
decode=$4
w=$bench_work

sox -n -r 44100 -c 2 -b 16 "$w/in10.wav" synth 600 sine 100-8000 pinknoise vol 0.5
oggenc --quiet -q 4.5 -o "$w/in10.ogg" "$w/in10.wav"
rm "$w/in10.wav"
sox -n -r 44100 -c 2 -b 16 "$w/in60.wav" synth 3600 sine 100-8000 pinknoise vol 0.5
oggenc --quiet -q 4.5 -o "$w/in60.ogg" "$w/in60.wav"
rm "$w/in60.wav"

compare ogg-decode oggdec \
  "'$decode' '$w/in60.ogg'" \
  "oggdec --quiet -o /dev/null '$w/in60.ogg'" \
  "$w/in60.ogg" "$w/in60.ogg"
for minutes in 10 60; do
  /usr/bin/time -f "peak memory, $minutes minutes: %M KiB" "$decode" "$w/in$minutes.ogg" >/dev/null
done
