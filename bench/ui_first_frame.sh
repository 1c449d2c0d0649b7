#!/usr/bin/env bash
# Seconds from the start of `orvane ui` to its first complete frame (the interface with its icons,
# no glyph missing, on the screen), beside a bare GLFW + Dear ImGui window (bench-bare-window: the
# same toolkit, GL and X) to its first frame that shows its text, in alternating rounds under one
# private Xvfb. Each program says when that frame is shown: orvane's window logs "First frame
# shown" (with its frame number and font builds), the bare window prints "first complete frame".
# The time runs from the start of the process to that line. Aim: orvane/bare <= 1.3.
#
#   ORVANE_BIN=build/bench/src/orvane taskset -c 4-5 bench/ui_first_frame.sh [rounds]
set -euo pipefail

BIN=${ORVANE_BIN:-build/bench/src/orvane}
BARE=${BARE_BIN:-$(dirname "$BIN")/../bench/bench-bare-window}
ROUNDS=${1:-5}
[[ -x $BIN ]] || { echo "no orvane binary at $BIN (set ORVANE_BIN)" >&2; exit 1; }
[[ -x $BARE ]] || { echo "no bare window at $BARE (set BARE_BIN)" >&2; exit 1; }
if [[ -z ${ORVANE_FIRST_FRAME_INNER:-} ]]; then
  exec env ORVANE_FIRST_FRAME_INNER=1 "$(dirname "$0")/../scripts/with-xvfb" "$0" "$@"
fi

SANDBOX=$(mktemp -d)
trap 'rm -rf "$SANDBOX"' EXIT

# Starts the command, reads its output (both streams) up to the line holding the marker, prints
# the seconds and that line, and ends the command.
first_frame() {
  /usr/bin/python3 - "$@" <<'PY'
import signal, subprocess, sys, time
marker, cmd = sys.argv[1], sys.argv[2:]
start = time.monotonic()
proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
try:
    for line in proc.stdout:
        text = line.decode(errors="replace")
        if marker in text:
            print(f"{time.monotonic() - start:.4f} {text.strip()[text.find(marker):]}")
            sys.exit(0)
    sys.exit("the program ended before its first complete frame")
finally:
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
PY
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() bare=() said=""
for ((r = 0; r < ROUNDS; r++)); do
  rm -rf "$SANDBOX"/*
  mkdir -p "$SANDBOX"/{home,run,data,config}
  chmod 700 "$SANDBOX"/*
  read -r t line < <(first_frame "First frame shown" env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 \
    HOME="$SANDBOX/home" XDG_RUNTIME_DIR="$SANDBOX/run" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
    ORVANE_STATUS_FILE="$SANDBOX/status.json" ORVANE_NO_FALLBACK=true FAMILY_ID=firstframe \
    "$BIN" --log-level warn,orvane_desktop::window=info ui --no-audio)
  ours+=("$t") said=$line
  read -r t _ < <(first_frame "first complete frame" env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 \
    "$BARE" --first-frame)
  bare+=("$t")
done
o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
echo "orvane ui's last round: $said"
awk -v o="$o" -v b="$b" -v n="$ROUNDS" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "start to first complete frame (median of %d alternating rounds, load %s): orvane ui %.0f ms, bare window %.0f ms\n",
         n, load, 1000 * o, 1000 * b
  printf "ratio first complete frame orvane/bare: %.2f (aim <= 1.3)\n", o / b
}'
