#!/usr/bin/env bash
# Start-to-exit time of `orvane status` with no peers present, beside `orvane --version` (the
# floor: process start, parsing, exit) measured in the same run. Aim: within 150 ms of the floor.
#
#   ORVANE_BIN=build/bench/src/orvane bench/status_startup.sh [runs]
set -euo pipefail

BIN=${ORVANE_BIN:-build/bench/src/orvane}
RUNS=${1:-40}
[[ -x $BIN ]] || { echo "no orvane binary at $BIN (set ORVANE_BIN)" >&2; exit 1; }

# A home of its own: no configuration file, no sockets of other services.
SANDBOX=$(mktemp -d)
trap 'rm -rf "$SANDBOX"' EXIT
mkdir -p "$SANDBOX"/{home,run,data,config}
chmod 700 "$SANDBOX/run"
ENVIRONMENT=(env -i PATH=/usr/bin:/bin HOME="$SANDBOX/home" XDG_RUNTIME_DIR="$SANDBOX/run"
  XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" QUENMAR_SOCKET_DIR="$SANDBOX/run"
  DISCOVERY_SOCKET="$SANDBOX/run/none.sock")

# Microseconds of one run, from EPOCHREALTIME (no extra process per sample).
time_one() {
  local start=$EPOCHREALTIME
  "${ENVIRONMENT[@]}" "$BIN" "$@" >/dev/null 2>&1 || { echo "orvane $* failed" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }

floor_samples=() status_samples=()
time_one --version >/dev/null  # warm the page cache
for ((i = 0; i < RUNS; i++)); do
  floor_samples+=("$(time_one --version)")
  status_samples+=("$(time_one status)")
done

floor=$(printf '%s\n' "${floor_samples[@]}" | median)
status=$(printf '%s\n' "${status_samples[@]}" | median)
awk -v f="$floor" -v s="$status" -v n="$RUNS" 'BEGIN {
  d = (s - f) / 1000.0
  printf "runs %d (medians)\n", n
  printf "  orvane --version  %8.2f ms  (floor)\n", f / 1000.0
  printf "  orvane status     %8.2f ms\n", s / 1000.0
  printf "  status - floor    %8.2f ms  (aim: <= 150 ms) %s\n", d, (d <= 150 ? "ok" : "OVER")
  printf "  ratio             %8.2f\n", (f > 0 ? s / f : 0)
}'
