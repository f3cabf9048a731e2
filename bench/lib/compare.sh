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
#   Runs both commands in BENCH_ROUNDS (5 unless set) alternating rounds and
#   prints each round's CPU times, the output sizes, and the median CPU time
#   of each with the median of the rounds' ratios kestra / reference (each
#   round a pair run back to back, so that the machine's drift cancels out)
#   against TARGET (1.05 unless given).
compare() {
  local label=$1 ref=$2 kestra_cmd=$3 ref_cmd=$4 out_kestra=$5 out_ref=$6 target=${7:-1.05}
  local rounds=${BENCH_ROUNDS:-5} ks=() rs=() ratios=() k r round
  for round in $(seq "$rounds"); do
    k=$(cpu_seconds bash -c "$kestra_cmd")
    r=$(cpu_seconds bash -c "$ref_cmd")
    echo "round $round: kestra ${k}s  $ref ${r}s"
    ks+=("$k"); rs+=("$r")
    ratios+=("$(awk -v a="$k" -v b="$r" 'BEGIN { printf "%.4f", a / (b > 0 ? b : 0.001) }')")
  done
  ls -l "$out_kestra" "$out_ref" | awk '{ print $5, $9 }'
  awk -v l="$label" -v n="$ref" -v k="$(median "${ks[@]}")" -v r="$(median "${rs[@]}")" \
    -v q="$(median "${ratios[@]}")" -v t="$target" \
    'BEGIN { printf "%s: kestra %.3fs, %s %.3fs CPU (medians); median ratio %.3f (target <= %s)\n", l, k, n, r, q, t }'
}

# median NUMBER...: the middle value (the mean of the two middle ones for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
