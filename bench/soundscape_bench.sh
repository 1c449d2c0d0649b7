#!/bin/sh
# A 60 s, 44.1 kHz stereo sine layer: the soundscape synthesizer (rendered and interleaved)
# against sox writing the same to a raw float file, as a ratio from the same run.
set -eu
bench="$(dirname "${ORVANE_BIN:?ORVANE_BIN not set}")/../bench/bench-soundscape_bench"
[ -x "$bench" ] || { echo "soundscape_bench: $bench not built" >&2; exit 1; }
command -v sox > /dev/null || { echo "soundscape_bench: sox missing" >&2; exit 1; }
ours=$("$bench" --benchmark_format=csv 2>/dev/null | awk -F, '/BM_SoundscapeSine60s/{print $4}')
out=$(mktemp --suffix=.f32)
runs=5
start=$(date +%s%N)
i=0
while [ $i -lt $runs ]; do
  sox -n -r 44100 -c 2 -b 32 -e floating-point -t raw "$out" synth 60 sine 440 vol 0.4
  i=$((i + 1))
done
end=$(date +%s%N)
rm -f "$out"
awk -v a="$ours" -v b="$(( (end - start) / runs ))" \
  'BEGIN{printf "60 s sine, stereo 44.1 kHz: orvane %.2f ms, sox %.2f ms, orvane/sox %.2f\n", a, b/1e6, a/(b/1e6)}'
