# Shared by the benchmark scripts: a scratch folder with default settings, a
# ten-minute test signal, and a CPU-time comparison of the recorder's command
# with a reference tool doing the same work.

set -euo pipefail
bench_work=$(mktemp -d)
trap 'rm -rf "$bench_work"' EXIT
# Default settings, whatever the user running the benchmark has stored.
export XDG_CONFIG_HOME=$bench_work/config

# make_test_wav FILE: ten minutes of 44.1 kHz 16-bit stereo, a tone sweep on
# the left and pink noise on the right, so that an encoder has work to do on
# both channels.
make_test_wav() {
  sox -n -r 44100 -c 2 -b 16 "$1" synth 600 sine 100-8000 pinknoise vol 0.5
}

# cpu_seconds CMD...: user + system CPU time of one run.
cpu_seconds() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'
}

# compare LABEL REF_NAME "KESTRA_CMD" "REF_CMD" OUT_KESTRA OUT_REF [TARGET]
#   Runs both commands in three alternating rounds and prints the best CPU time
#   of each, the output sizes and the ratio kestra / reference against TARGET
#   (1.05 unless given).
compare() {
  local label=$1 ref=$2 kestra_cmd=$3 ref_cmd=$4 out_kestra=$5 out_ref=$6 target=${7:-1.05}
  local best_k= best_r= k r round
  for round in 1 2 3; do
    k=$(cpu_seconds bash -c "$kestra_cmd")
    r=$(cpu_seconds bash -c "$ref_cmd")
    echo "round $round: kestra ${k}s  $ref ${r}s"
    best_k=$(awk -v a="$k" -v b="${best_k:-$k}" 'BEGIN { print (a < b ? a : b) }')
    best_r=$(awk -v a="$r" -v b="${best_r:-$r}" 'BEGIN { print (a < b ? a : b) }')
  done
  ls -l "$out_kestra" "$out_ref" | awk '{ print $5, $9 }'
  awk -v l="$label" -v n="$ref" -v k="$best_k" -v r="$best_r" -v t="$target" \
    'BEGIN { printf "%s: kestra %.3fs, %s %.3fs CPU; ratio %.3f (target <= %s)\n", l, k, n, r, k / r, t }'
}
