#!/usr/bin/env bash
# Recording: RECORD_MINUTES (30 unless set) of the private sound server's
# 440 Hz sine source, recorded in real time, all at once from the same source:
# by the recorder's own graph in each of the four formats (kestra-record-file,
# default settings) and by the reference tools doing the same work
# (`parecord | lame` at the same bitrate and quality, `parecord | oggenc` at
# the same Vorbis quality, `ffmpeg -f pulse` writing WMA at the same bitrate,
# parecord writing WAV). For each format it prints the CPU seconds per minute
# of recording of both and their ratio; for each recording of ours the
# resident anonymous memory over the run and the frames in the file against the time
# the graph ran. Fails when one of ours dropped audio (its file is short of
# the run by more than one latency period) or its memory grew.
# Usage: record.sh KESTRA_CLI THROUGHPUT DECODE_FILE OGG_DECODE RECORD_FILE
source "$(dirname "$0")/lib/compare.sh"
record=$5
w=$bench_work
minutes=${RECORD_MINUTES:-30}
seconds=$(awk -v m="$minutes" 'BEGIN { print m * 60 }')
rate=44100
scripts="$(dirname "$0")/../scripts"
server=$w/server
trap 'bash "$scripts/sound-server.sh" stop "$server"; rm -rf "$bench_work"' EXIT
bash "$scripts/sound-server.sh" start "$server" >/dev/null
export PULSE_SERVER="unix:$server/native"

# One latency period of the default device settings.
latency_ms=500
# Memory a recording may gain from a tenth of the run to its end.
growth_kib=1024
# The reference tools' settings, those the recorder's defaults give: MP3 at
# 128 kbit/s CBR, LAME quality 5; Vorbis quality 0.5 × 0.011 − 0.1 (oggenc
# counts in tenths); WMA "Windows Media Audio 9" at its default 128 kbit/s.
pcm=(--device=sine --rate=$rate --channels=2 --format=s16le)
rec="timeout -s INT $seconds parecord ${pcm[*]}"

# timed NAME CMD: runs the command in the background, its CPU time and peak
# memory (itself and its children) to NAME.time, its output to NAME.log.
timed() {
  local name=$1; shift
  /usr/bin/time -f '%U %S %M' -o "$w/$name.time" "$@" >"$w/$name.log" 2>&1 &
}

timed ours-wma "$record" "Sine source at 440 Hz" wma "$seconds" "$w/ours.wma"
timed ours-mp3 "$record" "Sine source at 440 Hz" mp3 "$seconds" "$w/ours.mp3.wav"
timed ours-ogg "$record" "Sine source at 440 Hz" ogg "$seconds" "$w/ours.ogg"
timed ours-wav "$record" "Sine source at 440 Hz" wav "$seconds" "$w/ours.wav"
timed ref-wma ffmpeg -nostdin -v error -f pulse -sample_rate $rate -channels 2 -i sine -t "$seconds" \
  -c:a wmav2 -b:a 128k "$w/ref.wma"
timed ref-mp3 bash -c "$rec --raw | lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian \
  -b 128 -q 5 - '$w/ref.mp3'"
timed ref-ogg bash -c "$rec --raw | oggenc -Q -r -B 16 -C 2 -R $rate -q -0.945 -o '$w/ref.ogg' -"
timed ref-wav bash -c "$rec --file-format=wav '$w/ref.wav' || [ \$? -eq 124 ]"
echo "recording $minutes min from the sine source: ours and the reference tools at once"
failed=0
wait || true

cpu() { awk '{ printf "%.3f", $1 + $2 }' "$w/$1.time"; }
# frames FILE: the audio frames ffmpeg decodes from FILE.
frames() { ffmpeg -v error -nostdin -i "$1" -f s16le -ac 2 -ar $rate - | wc -c | awk '{ print int($1 / 4) }'; }

for format in wma mp3 ogg wav; do
  log=$w/ours-$format.log
  out=$(ls "$w"/ours.$format*)
  if ! grep -q '^cpu' "$log"; then
    echo "$format: the recording failed: $(cat "$log")"; failed=1; continue
  fi
  ran=$(awk '/^recorded/ { print $2 }' "$log")
  got=$(frames "$out")
  ref=$(frames "$(ls "$w"/ref.$format)")
  # Resident anonymous memory while recording: the sample at a tenth of the
  # run (the buffers are all made by then), the highest and the last.
  read -r early high last < <(awk -v s="$seconds" '
    /^rss/ && $2 <= s { if (early == "" && $2 >= s / 10) early = $4; if ($4 > high) high = $4; last = $4 }
    END { print early, high, last }' "$log")
  awk -v f="$format" -v m="$minutes" -v k="$(cpu ours-$format)" -v r="$(cpu ref-$format)" \
      -v ran="$ran" -v got="$got" -v ref="$ref" -v rate=$rate -v e="$early" -v h="$high" -v l="$last" '
    BEGIN {
      printf "%s: cpu per minute ours %.3f s, reference %.3f s; ratio %.2f\n", f, k / m, r / m, k / (r > 0 ? r : 0.001)
      printf "%s: ours %d frames in %.3f s run (%+.0f ms against the run); reference %d frames\n",
        f, got, ran, (got / rate - ran) * 1000, ref
      printf "%s: ours resident anonymous memory %d KiB at a tenth of the run, %d KiB highest, %d KiB at the end\n", f, e, h, l
    }'
  if awk -v got="$got" -v ran="$ran" -v rate=$rate -v lat=$latency_ms 'BEGIN { exit !(got / rate < ran - lat / 1000) }'; then
    echo "$format: ours dropped audio"; failed=1
  fi
  if [ $((last - early)) -gt $growth_kib ]; then
    echo "$format: ours grew by $((last - early)) KiB"; failed=1
  fi
done
exit $failed
