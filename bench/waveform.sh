#!/usr/bin/env bash
# Waveform reading: a 60-minute MP3 (lame, 128 kbit/s), Ogg Vorbis (oggenc,
# quality 3) and WAV (44.1 kHz stereo 16-bit) through `kestra-cli waveform`
# (file source, decoder, waveform dump, data file read back), against
# `ffmpeg -f null` decoding the same file to 16-bit PCM and dropping it, and
# for Ogg also against oggdec (libvorbis, the decoder the recorder uses, as
# ffmpeg has a Vorbis decoder of its own). Prints the median CPU ratio per
# format and the peak memory of the waveform run.
# Usage: waveform.sh KESTRA_CLI ...
source "$(dirname "$0")/lib/compare.sh"
cli=$1
w=$bench_work
export XDG_CACHE_HOME=$w/cache

sox -n -r 44100 -c 2 -b 16 "$w/in.wav" synth 3600 sine 100-8000 pinknoise vol 0.5
lame --silent -b 128 "$w/in.wav" "$w/in.mp3"
oggenc -Q -q 3 "$w/in.wav" -o "$w/in.ogg"

for format in mp3 ogg wav; do
  peak=$( { /usr/bin/time -f '%M' "$cli" waveform "$w/in.$format" >/dev/null; } 2>&1 | tail -1)
  echo "$format: peak memory of the waveform run ${peak} KiB"
  # Neither side writes a file the user keeps: the input is listed in place of the outputs.
  compare "waveform of 60 min $format" "ffmpeg -f null" \
    "'$cli' waveform '$w/in.$format'" \
    "ffmpeg -v error -nostdin -i '$w/in.$format' -c:a pcm_s16le -f null -" \
    "$w/in.$format" "$w/in.$format" 1.1
  if [ $format = ogg ]; then
    compare "waveform of 60 min ogg" "oggdec" \
      "'$cli' waveform '$w/in.ogg'" \
      "oggdec -Q -o /dev/null '$w/in.ogg'" \
      "$w/in.ogg" "$w/in.ogg" 1.1
  fi
done
