#!/usr/bin/env bash
# Ogg Vorbis encoding: ten minutes of 44.1 kHz 16-bit stereo through the
# recorder's Ogg chain (kestra-cli encode --format ogg: Vorbis encoder, Ogg
# multiplexer, File Writer) against oggenc at the same Vorbis quality. The
# stored Ogg settings are set to quality level 50, which the recorder turns
# into Vorbis quality 50 × 0.011 − 0.1 = 0.45, oggenc's -q 4.5.
# Prints the CPU time (user + system) of each, best of three alternating
# rounds, and their ratio. Usage: ogg.sh KESTRA_CLI
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config

# OggSettings: min 64, max 128, nominal 112 kbit/s, quality mode, level 50.0.
"$cli" config "OGG Configuration" 400000008000000070000000010000000000000000004940 >/dev/null

# A tone sweep on the left, pink noise on the right: work for the encoder on both channels.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 sine 100-8000 pinknoise vol 0.5

cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

best_kestra=
best_oggenc=
for round in 1 2 3; do
  k=$(cpu "$cli" encode --format ogg "$work/in.wav" "$work/kestra.ogg")
  o=$(cpu oggenc --quiet -q 4.5 -o "$work/oggenc.ogg" "$work/in.wav")
  echo "round $round: kestra-cli ${k}s  oggenc ${o}s"
  best_kestra=$(awk -v a="$k" -v b="${best_kestra:-$k}" 'BEGIN { print (a < b ? a : b) }')
  best_oggenc=$(awk -v a="$o" -v b="${best_oggenc:-$o}" 'BEGIN { print (a < b ? a : b) }')
done
ls -l "$work/kestra.ogg" "$work/oggenc.ogg" | awk '{ print $5, $9 }'
awk -v k="$best_kestra" -v o="$best_oggenc" \
  'BEGIN { printf "ogg: kestra-cli %.3fs, oggenc %.3fs CPU; ratio %.3f (target <= 1.05)\n", k, o, k / o }'
