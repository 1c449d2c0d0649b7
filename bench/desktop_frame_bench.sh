#!/bin/sh
# The topology view beside the raw draw list (same run), and the 3 s soundscape export of one
# sine voice beside sox writing the same WAV.
set -eu
bench="$(dirname "${ORVANE_BIN:?ORVANE_BIN not set}")/../bench/bench-desktop_frame_bench"
[ -x "$bench" ] || { echo "desktop_frame_bench: $bench not built" >&2; exit 1; }
command -v sox > /dev/null || { echo "desktop_frame_bench: sox missing" >&2; exit 1; }
csv=$("$bench" --benchmark_format=csv 2>/dev/null)
echo "$csv" | awk -F, '
  /BM_TopologyView\// { split($1, p, "/"); view[p[2] "/" p[3]] = $4 }
  /BM_RawDrawList\//  { split($1, p, "/"); raw[p[2] "/" p[3]] = $4 }
  /BM_WavExport3s/    { wav = $4 }
  END {
    for (k in view) { split(k, q, "/"); printf "topology N=%s zoom %.1f: view %.1f us, draw list %.1f us, view/list %.2f\n", q[1], q[2] / 10, view[k], raw[k], view[k] / raw[k] }
    print wav > "/tmp/orvane-desktop-wav-ms"
  }' | sed 's/"//g'
ours=$(cat /tmp/orvane-desktop-wav-ms); rm -f /tmp/orvane-desktop-wav-ms
out=$(mktemp --suffix=.wav)
runs=5
start=$(date +%s%N)
i=0
while [ $i -lt $runs ]; do
  sox -n -r 48000 -b 16 -c 2 "$out" synth 3 sine 625 vol 0.3
  i=$((i + 1))
done
end=$(date +%s%N)
rm -f "$out"
awk -v a="$ours" -v b="$(( (end - start) / runs ))" \
  'BEGIN{printf "3 s WAV export, one sine voice: orvane %.2f ms, sox %.2f ms, orvane/sox %.2f\n", a, b/1e6, a/(b/1e6)}'
