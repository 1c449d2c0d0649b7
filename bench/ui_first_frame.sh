#!/usr/bin/env bash
# Seconds from the start of `orvane ui` to its first painted frame, beside a bare GLFW + Dear
# ImGui window (bench-bare-window: the same toolkit, GL and X), in alternating rounds under one
# private Xvfb. A frame is seen as the X server's first damage report on the window once it is
# mapped. Aim: orvane/bare <= 1.3.
#
#   ORVANE_BIN=build/bench/src/orvane taskset -c 3 bench/ui_first_frame.sh [rounds]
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
mkdir -p "$SANDBOX"/{home,run,data,config}
chmod 700 "$SANDBOX"/*

# Starts the command, waits for its window's first damage after the map, prints the seconds
# and ends the command.
first_frame() {
  /usr/bin/python3 - "$@" <<'PY'
import os, select, signal, subprocess, sys, time
from Xlib import X, display
from Xlib.ext import damage
d = display.Display()
d.damage_query_version()
root = d.screen().root
root.change_attributes(event_mask=X.SubstructureNotifyMask)
d.sync()
start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
watched = {}
try:
    while True:
        if proc.poll() is not None:
            sys.exit("the program ended before its first frame")
        while d.pending_events():
            ev = d.next_event()
            if ev.type == X.MapNotify and ev.window.id not in watched:
                watched[ev.window.id] = ev.window.damage_create(damage.DamageReportNonEmpty)
            elif ev.type == d.extension_event.DamageNotify:
                print(f"{time.monotonic() - start:.4f}")
                sys.exit(0)
        select.select([d.fileno()], [], [], 0.05)  # the next X event, or a look at the program
finally:
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
PY
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() bare=()
for ((r = 0; r < ROUNDS; r++)); do
  ours+=("$(first_frame env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 HOME="$SANDBOX/home" \
    XDG_RUNTIME_DIR="$SANDBOX/run" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
    ORVANE_STATUS_FILE="$SANDBOX/status.json" ORVANE_NO_FALLBACK=true FAMILY_ID=firstframe \
    "$BIN" --log-level warn ui --no-audio)")
  bare+=("$(first_frame env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 "$BARE")")
done
o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
awk -v o="$o" -v b="$b" -v n="$ROUNDS" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "start to first painted frame (median of %d alternating rounds, load %s): orvane ui %.0f ms, bare window %.0f ms, orvane/bare %.2f (aim <= 1.3)\n",
         n, load, 1000 * o, 1000 * b, o / b
}'
