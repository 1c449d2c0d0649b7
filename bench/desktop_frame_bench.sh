#!/bin/sh
# The topology view beside the raw draw list, and the 3 s soundscape export of one sine voice
# beside sox writing the same WAV: both sides of each pair interleaved in the bench program,
# which prints each ratio beside its aim.
set -eu
bench="$(dirname "${ORVANE_BIN:?ORVANE_BIN not set}")/../bench/bench-desktop_frame_bench"
[ -x "$bench" ] || { echo "desktop_frame_bench: $bench not built" >&2; exit 1; }
command -v sox > /dev/null || { echo "desktop_frame_bench: sox missing" >&2; exit 1; }
exec "$bench" --benchmark_filter='BM_(TopologyViewBesideRawDrawList|WavExport3s|SoxWav3s)' "$@"
