#!/usr/bin/env bash
# Decoding: a 60-minute MP3 (44.1 kHz stereo, 128 kbit/s CBR, made by lame)
# rendered through the file source and the FFmpeg decoder filter into a null
# renderer (kestra-decode-file), against `ffmpeg -f null` decoding the same
# file to 16-bit PCM and dropping it. Prints the CPU ratio and the peak memory
# of the decoding graph for 10 and 60 minutes.
# Usage: decode.sh KESTRA_CLI GRAPH_THROUGHPUT DECODE_FILE
source "$(dirname "$0")/lib/compare.sh"
decode=$3
w=$bench_work

for minutes in 10 60; do
  sox -n -r 44100 -c 2 -b 16 "$w/in.wav" synth $((minutes * 60)) sine 100-8000 pinknoise vol 0.5
  lame --silent -b 128 "$w/in.wav" "$w/in$minutes.mp3"
  rm -f "$w/in.wav"
  echo "$minutes minutes: $("$decode" "$w/in$minutes.mp3")"
done

# Neither side writes a file: the input is listed in place of the outputs.
compare "decode 60 min MP3" "ffmpeg -f null" \
  "'$decode' '$w/in60.mp3'" \
  "ffmpeg -v error -nostdin -i '$w/in60.mp3' -f null -" \
  "$w/in60.mp3" "$w/in60.mp3" 1.1
