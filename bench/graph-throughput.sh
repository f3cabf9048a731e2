#!/usr/bin/env bash
# Engine throughput: one hour of 44.1 kHz stereo 16-bit PCM (635,040,000 bytes)
# pushed in 4 KiB samples through source -> infinite pin tee -> pass-through
# transform -> File Writer (kestra-graph-throughput), against cat writing
# the same bytes to a file, which is the I/O bound. Each side runs three times,
# alternating; the best run of each counts. Prints the wall and CPU time ratios.
set -euo pipefail

driver="$2"   # kestra-graph-throughput; $1 is kestra-cli, not used here
seconds=3600
bytes=$((44100 * 2 * 2 * seconds))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The bytes cat writes: those of a first run of the graph.
"$driver" "$seconds" "$dir/pcm"
[ "$(stat -c %s "$dir/pcm")" -eq "$bytes" ] || { echo "graph-throughput: wrong size" >&2; exit 1; }

# Prints "wall cpu" (seconds) of one run of the command.
measure() {
    local TIMEFORMAT='%R %U %S'
    local t
    t=$( { time "$@" > /dev/null; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$t"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }

cat_wall=999999; cat_cpu=999999; kestra_wall=999999; kestra_cpu=999999
for round in 1 2 3; do
    rm -f "$dir/cat.out" "$dir/kestra.out"
    read -r wall cpu < <(measure bash -c 'cat "$1" > "$2"' _ "$dir/pcm" "$dir/cat.out")
    cat_wall=$(min "$cat_wall" "$wall"); cat_cpu=$(min "$cat_cpu" "$cpu")
    read -r wall cpu < <(measure "$driver" "$seconds" "$dir/kestra.out")
    kestra_wall=$(min "$kestra_wall" "$wall"); kestra_cpu=$(min "$kestra_cpu" "$cpu")
    cmp -s "$dir/pcm" "$dir/kestra.out" || { echo "graph-throughput: output differs between runs" >&2; exit 1; }
done

echo "cat:    wall ${cat_wall} s, cpu ${cat_cpu} s"
echo "kestra: wall ${kestra_wall} s, cpu ${kestra_cpu} s"
awk -v kw="$kestra_wall" -v cw="$cat_wall" -v kc="$kestra_cpu" -v cc="$cat_cpu" \
    'BEGIN { printf "ratio kestra/cat: wall %.2f, cpu %.2f (target at most 1.5)\n", kw / cw, kc / cc }'
