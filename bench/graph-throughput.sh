#!/usr/bin/env bash
# Engine throughput: one hour of 44.1 kHz stereo 16-bit PCM (635,040,000 bytes)
# in 4 KiB samples through source -> infinite pin tee -> pass-through
# transform -> File Writer (kestra-cli graph-throughput), against cat writing
# the same bytes to a file, which is the I/O bound. Each side runs three times,
# alternating; the best run of each counts. Prints the wall and CPU time ratios.
set -euo pipefail

cli="$1"
bytes=$((44100 * 2 * 2 * 3600))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

head -c "$bytes" /dev/urandom > "$dir/in.pcm"
cat "$dir/in.pcm" > /dev/null   # both sides read from the page cache

# Prints "wall cpu" (seconds) of one run of the command.
measure() {
    local TIMEFORMAT='%R %U %S'
    local t
    t=$( { time "$@" > /dev/null; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$t"
}

best_cat_wall=999999; best_cat_cpu=999999
best_kestra_wall=999999; best_kestra_cpu=999999
for round in 1 2 3; do
    rm -f "$dir/cat.out" "$dir/kestra.out"
    read -r wall cpu < <(measure bash -c 'cat "$1" > "$2"' _ "$dir/in.pcm" "$dir/cat.out")
    best_cat_wall=$(awk -v a="$best_cat_wall" -v b="$wall" 'BEGIN { print (b < a ? b : a) }')
    best_cat_cpu=$(awk -v a="$best_cat_cpu" -v b="$cpu" 'BEGIN { print (b < a ? b : a) }')
    read -r wall cpu < <(measure "$cli" graph-throughput "$dir/in.pcm" "$dir/kestra.out")
    best_kestra_wall=$(awk -v a="$best_kestra_wall" -v b="$wall" 'BEGIN { print (b < a ? b : a) }')
    best_kestra_cpu=$(awk -v a="$best_kestra_cpu" -v b="$cpu" 'BEGIN { print (b < a ? b : a) }')
    cmp -s "$dir/in.pcm" "$dir/kestra.out" || { echo "graph-throughput: output differs from input" >&2; exit 1; }
done

echo "cat:    wall ${best_cat_wall} s, cpu ${best_cat_cpu} s"
echo "kestra: wall ${best_kestra_wall} s, cpu ${best_kestra_cpu} s"
awk -v kw="$best_kestra_wall" -v cw="$best_cat_wall" -v kc="$best_kestra_cpu" -v cc="$best_cat_cpu" \
    'BEGIN { printf "ratio kestra/cat: wall %.2f, cpu %.2f (target at most 1.5)\n", kw / cw, kc / cc }'
