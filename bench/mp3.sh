#!/usr/bin/env bash
# MP3 encoding: ten minutes of 44.1 kHz 16-bit stereo through the recorder's
# MP3 chain (kestra-cli encode --format mp3, default settings: 128 kbit/s CBR,
# quality 5, stereo) against the lame command line doing the same work: the
# same settings (-m s: plain stereo, as the recorder's default channel mode),
# and without the ReplayGain analysis the lame front end adds by default.
# Usage: mp3.sh KESTRA_CLI
source "$(dirname "$0")/lib/compare.sh"
cli=$1
w=$bench_work
make_test_wav "$w/in.wav"
compare mp3 lame \
  "'$cli' encode --format mp3 '$w/in.wav' '$w/kestra.mp3'" \
  "lame --silent -b 128 -q 5 -m s --noreplaygain '$w/in.wav' '$w/lame.mp3'" \
  "$w/kestra.mp3" "$w/lame.mp3"
