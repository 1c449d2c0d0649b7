#!/usr/bin/env bash
# CPU time and frames of `orvane ui` left alone for 10 s beside a bare GLFW + Dear ImGui window
# (bench-bare-window: the same toolkit, GL and X) left alone as long, in alternating rounds under
# one private Xvfb. CPU comes from /proc/<pid>/stat; frames are the X server's damage reports on
# each window. Aim: orvane/bare CPU <= 2, and no frame in a second where nothing on it changes.
#
#   ORVANE_BIN=build/bench/src/orvane taskset -c 3 bench/ui_idle_cpu.sh [rounds]
set -euo pipefail

BIN=${ORVANE_BIN:-build/bench/src/orvane}
BARE=${BARE_BIN:-$(dirname "$BIN")/../bench/bench-bare-window}
ROUNDS=${1:-5}
SECONDS_EACH=10
[[ -x $BIN ]] || { echo "no orvane binary at $BIN (set ORVANE_BIN)" >&2; exit 1; }
[[ -x $BARE ]] || { echo "no bare window at $BARE (set BARE_BIN)" >&2; exit 1; }
if [[ -z ${ORVANE_IDLE_INNER:-} ]]; then
  exec env ORVANE_IDLE_INNER=1 "$(dirname "$0")/../scripts/with-xvfb" "$0" "$@"
fi

SANDBOX=$(mktemp -d)
mkdir -p "$SANDBOX"/{home,run,data,config}
chmod 700 "$SANDBOX"/*
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 HOME="$SANDBOX/home" \
  XDG_RUNTIME_DIR="$SANDBOX/run" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
  ORVANE_STATUS_FILE="$SANDBOX/status.json" ORVANE_NO_FALLBACK=true FAMILY_ID=idlebench \
  "$BIN" --log-level info ui --no-audio >"$SANDBOX/log" 2>&1 &
PID=$!
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 "$BARE" >/dev/null 2>&1 &
BARE_PID=$!
cleanup() {
  kill "$PID" "$BARE_PID" 2>/dev/null && wait "$PID" "$BARE_PID" 2>/dev/null
  rm -rf "$SANDBOX"
}
trap cleanup EXIT

for ((i = 0; i < 600; i++)); do
  grep -q "Writing initial status file" "$SANDBOX/log" && break
  kill -0 "$PID" 2>/dev/null || { echo "orvane ui ended early:" >&2; tail -20 "$SANDBOX/log" >&2; exit 1; }
  sleep 0.1
done
sleep 3  # the start-up searches end and the layout settles

WID=$(xdotool search --name "Universal Representation System" | head -1)
BARE_WID=$(xdotool search --name "^bare-window$" | head -1)
[[ -n $WID && -n $BARE_WID ]] || { echo "no window" >&2; exit 1; }

# utime + stime of every thread, in clock ticks (the name field holds no space here).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Frames shown on window $1 in the next $2 seconds, and the largest count in any one second.
frames() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, time
from Xlib import display
from Xlib.ext import damage
d = display.Display()
win = d.create_resource_object("window", int(sys.argv[1]))
d.damage_query_version()
dmg = win.damage_create(damage.DamageReportNonEmpty)
d.sync()
while d.pending_events():  # the report of what was there before
    d.next_event()
d.damage_subtract(dmg)
start = time.time()
span = float(sys.argv[2])
per = [0] * int(span)
while time.time() < start + span:
    while d.pending_events():
        if d.next_event().type == d.extension_event.DamageNotify:
            per[min(len(per) - 1, int(time.time() - start))] += 1
            d.damage_subtract(dmg)
    time.sleep(0.002)
print(sum(per), sum(1 for n in per if n == 0))
PY
}
HZ=$(getconf CLK_TCK)
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() bare=() ours_frames=() bare_frames=() ours_quiet=()
for ((r = 0; r < ROUNDS; r++)); do
  t0=$(ticks "$PID"); read -r f q < <(frames "$WID" "$SECONDS_EACH"); t1=$(ticks "$PID")
  ours+=("$((t1 - t0))") ours_frames+=("$f") ours_quiet+=("$q")
  t0=$(ticks "$BARE_PID"); read -r f q < <(frames "$BARE_WID" "$SECONDS_EACH"); t1=$(ticks "$BARE_PID")
  bare+=("$((t1 - t0))") bare_frames+=("$f")
done

o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
fo=$(printf '%s\n' "${ours_frames[@]}" | median)
fb=$(printf '%s\n' "${bare_frames[@]}" | median)
qo=$(printf '%s\n' "${ours_quiet[@]}" | median)
awk -v o="$o" -v b="$b" -v fo="$fo" -v fb="$fb" -v qo="$qo" -v hz="$HZ" -v s="$SECONDS_EACH" -v n="$ROUNDS" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "idle over %d s (median of %d alternating rounds, load %s):\n", s, n, load
  printf "  orvane ui   %.2f s CPU, %d frames painted, %d of %d seconds without a frame\n", o / hz, fo, qo, s
  printf "  bare window %.2f s CPU, %d frames painted\n", b / hz, fb
  # One clock tick is the resolution: a bare window that used none counts as one.
  printf "  orvane/bare CPU %.2f (aim <= 2; ticks of 1/%d s, the bare side counted as at least 1)\n", o / (b > 0 ? b : 1), hz
}'
