#!/usr/bin/env bash
# Ogg seeking: a 60-minute 44.1 kHz stereo file (oggenc -q 4.5), 20 seeks to
# random points, each playing half a second through the recorder's playback
# graph (kestra-ogg-seek), against ffmpeg seeking to the same kind of points
# (-ss before the input) and decoding half a second, one run per seek. Then
# the time of each SetPositions (flush, search, restart) and the bytes its
# search read, over 200 seeks.
# Usage: ogg-seek.sh KESTRA_CLI THROUGHPUT_DRIVER DECODE_FILE OGG_DECODE RECORD_FILE OGG_SEEK
source "$(dirname "$0")/lib/compare.sh"
seek=$6
w=$bench_work

sox -n -r 44100 -c 2 -b 16 "$w/in60.wav" synth 3600 sine 100-8000 pinknoise vol 0.5
oggenc --quiet -q 4.5 -o "$w/in60.ogg" "$w/in60.wav"
rm "$w/in60.wav"

ffmpeg_seeks() {
  local i
  for i in $(seq 1 20); do
    ffmpeg -v quiet -ss $((RANDOM % 3590)) -i "$w/in60.ogg" -t 0.5 -f null - || return 1
  done
}
export -f ffmpeg_seeks
export w
compare ogg-seek ffmpeg \
  "'$seek' '$w/in60.ogg' 20" \
  "ffmpeg_seeks" \
  "$w/in60.ogg" "$w/in60.ogg"
"$seek" "$w/in60.ogg" 200
