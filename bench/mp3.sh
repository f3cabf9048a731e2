#!/usr/bin/env bash
# MP3 encoding: ten minutes of 44.1 kHz 16-bit stereo through the recorder's
# MP3 chain (kestra-cli encode --format mp3, default settings: 128 kbit/s CBR,
# quality 5, stereo) against the lame command line doing the same work: the
# same settings (-m s: plain stereo, as the recorder's default channel mode),
# and without the ReplayGain analysis the lame front end adds by default.
# Prints the CPU time (user + system) of each, best of three alternating
# rounds, and their ratio. Usage: mp3.sh KESTRA_CLI
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Default settings, whatever the user running the benchmark has stored.
export XDG_CONFIG_HOME=$work/config

# A tone sweep on the left, pink noise on the right: something for the
# psychoacoustic model to do on both channels.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 sine 100-8000 pinknoise vol 0.5

cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

best_kestra=
best_lame=
for round in 1 2 3; do
  k=$(cpu "$cli" encode --format mp3 "$work/in.wav" "$work/kestra.mp3")
  l=$(cpu lame --silent -b 128 -q 5 -m s --noreplaygain "$work/in.wav" "$work/lame.mp3")
  echo "round $round: kestra-cli ${k}s  lame ${l}s"
  best_kestra=$(awk -v a="$k" -v b="${best_kestra:-$k}" 'BEGIN { print (a < b ? a : b) }')
  best_lame=$(awk -v a="$l" -v b="${best_lame:-$l}" 'BEGIN { print (a < b ? a : b) }')
done
ls -l "$work/kestra.mp3" "$work/lame.mp3" | awk '{ print $5, $9 }'
awk -v k="$best_kestra" -v l="$best_lame" \
  'BEGIN { printf "mp3: kestra-cli %.3fs, lame %.3fs CPU; ratio %.3f (target <= 1.05)\n", k, l, k / l }'
