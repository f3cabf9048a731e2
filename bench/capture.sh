#!/usr/bin/env bash
# Capture: 60 s of 44.1 kHz stereo 16-bit PCM recorded in real time from the
# private sound server's tone (a null sink's monitor) through the capture
# source, a byte-position pass-through and the File Writer (kestra-cli
# capture), against parecord recording the same source into a file at the
# same time. Prints both CPU times and their ratio, and fails when the
# recorder dropped audio.
set -euo pipefail

cli="$1"
seconds=60
dir=$(mktemp -d /tmp/kestra-bench.XXXXXX)
server="$dir/server"
scripts="$(dirname "$0")/../scripts"
trap 'bash "$scripts/sound-server.sh" stop "$server"; rm -rf "$dir"' EXIT

bash "$scripts/sound-server.sh" start "$server" >/dev/null
export PULSE_SERVER="unix:$server/native"

# Prints the user+system CPU seconds of one run of the command; its output goes to $2.
cpu_of() {
    local out="$1"; shift
    local TIMEFORMAT='%U %S'
    local t
    t=$( { time "$@" > "$out"; } 2>&1 )
    awk '{ printf "%.3f\n", $1 + $2 }' <<< "$t"
}

cpu_of "$dir/kestra.txt" "$cli" capture "Monitor of Tone Output" "$seconds" "$dir/kestra.raw" > "$dir/kestra.cpu" &
kestra=$!
cpu_of /dev/null timeout -s INT "$seconds" parecord --device=tone.monitor --rate=44100 --channels=2 \
    --format=s16le --raw --latency-msec=500 "$dir/parecord.raw" > "$dir/parecord.cpu" || true
wait "$kestra" || { echo "kestra-cli capture dropped audio: $(cat "$dir/kestra.txt")" >&2; exit 1; }

kestra_cpu=$(cat "$dir/kestra.cpu")
parecord_cpu=$(cat "$dir/parecord.cpu")
echo "kestra:   $(cat "$dir/kestra.txt"), cpu ${kestra_cpu} s"
echo "parecord: $(( $(stat -c %s "$dir/parecord.raw") / 4 )) frames, cpu ${parecord_cpu} s"
awk -v k="$kestra_cpu" -v p="$parecord_cpu" 'BEGIN { printf "ratio kestra/parecord: cpu %.2f\n", k / (p > 0 ? p : 0.001) }'
