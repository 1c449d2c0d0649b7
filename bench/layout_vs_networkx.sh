#!/bin/sh
# Force-directed layout (100 iterations, N nodes, 2N edges) against networkx spring_layout on the
# same graph, as a ratio from the same run. Needs the built bench program beside ORVANE_BIN.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench="$(dirname "${ORVANE_BIN:?ORVANE_BIN not set}")/../bench/bench-layout_bench"
[ -x "$bench" ] || { echo "layout_vs_networkx: $bench not built" >&2; exit 1; }
/usr/bin/python3 -c 'import networkx' 2>/dev/null || { echo "skipped: python3-networkx is not installed"; exit 0; }
ours=$("$bench" --benchmark_filter='BM_ForceDirected100' --benchmark_repetitions=1 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | awk '/^BM_ForceDirected100\/[0-9]+ /{split($1,a,"/"); print a[2], $2}')
theirs=$(/usr/bin/python3 "$here/layout_networkx.py" 200 1000 3000)
echo "force-directed layout, 100 iterations (times in ms):"
echo "$ours" | while read -r n ms; do
  nx=$(echo "$theirs" | awk -v n="$n" '$1==n{print $2*1000}')
  awk -v n="$n" -v a="$ms" -v b="$nx" 'BEGIN{printf "  N=%-5s orvane %10.2f   networkx %10.2f   networkx/orvane %6.1fx\n", n, a, b, b/a}'
done
"$bench" --benchmark_filter='BM_Refresh10000' 2>/dev/null | grep BM_
