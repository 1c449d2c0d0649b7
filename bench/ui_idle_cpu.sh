#!/usr/bin/env bash
# CPU time of `orvane ui` left idle for 10 s beside the same window repainting without pause for
# 10 s (the pointer moving over it, so the loop draws as fast as it can, up to its frame cap), both
# in one process under a private Xvfb, read from /proc/<pid>/stat. The frames each phase put on the
# screen are counted through the X server's damage reports, so that a ratio off the aim shows
# whether the frames cost more or the repainting ran short of its cap. Aim: idle ≤ 1/5.
#
#   ORVANE_BIN=build/bench/src/orvane taskset -c 3 bench/ui_idle_cpu.sh [rounds]
set -euo pipefail

BIN=${ORVANE_BIN:-build/bench/src/orvane}
ROUNDS=${1:-3}
SECONDS_EACH=10
[[ -x $BIN ]] || { echo "no orvane binary at $BIN (set ORVANE_BIN)" >&2; exit 1; }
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
MOVER=
cleanup() {
  [[ -n $MOVER ]] && kill "$MOVER" 2>/dev/null
  kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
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
[[ -n $WID ]] || { echo "no window" >&2; exit 1; }

# utime + stime of every thread, in clock ticks (the name field holds no space here).
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
# Frames shown in the next $1 seconds: one damage report per repaint once the last was taken.
frames() {
  /usr/bin/python3 - "$WID" "$1" <<'PY'
import sys, time
from Xlib import display
from Xlib.ext import damage
d = display.Display()
win = d.create_resource_object("window", int(sys.argv[1]))
d.damage_query_version()
dmg = win.damage_create(damage.DamageReportNonEmpty)
n, end = 0, time.time() + float(sys.argv[2])
while time.time() < end:
    while d.pending_events():
        if d.next_event().type == d.extension_event.DamageNotify:
            n += 1
            d.damage_subtract(dmg)
    time.sleep(0.002)
print(n)
PY
}
HZ=$(getconf CLK_TCK)
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

idle=() busy=() idle_frames=() busy_frames=()
for ((r = 0; r < ROUNDS; r++)); do
  t0=$(ticks); f=$(frames "$SECONDS_EACH"); t1=$(ticks)
  idle+=("$((t1 - t0))") idle_frames+=("$f")
  /usr/bin/python3 -c '
import time
from Xlib import display
d = display.Display()
root = d.screen().root
i = 0
while True:
    root.warp_pointer(300 + (i % 2) * 4, 300)
    d.sync()
    i += 1
    time.sleep(0.005)
' &
  MOVER=$!
  sleep 1  # the mover is running before the count starts
  t0=$(ticks); f=$(frames "$SECONDS_EACH"); t1=$(ticks)
  kill "$MOVER"; wait "$MOVER" 2>/dev/null || true; MOVER=
  busy+=("$((t1 - t0))") busy_frames+=("$f")
  sleep 1
done

i=$(printf '%s\n' "${idle[@]}" | median)
b=$(printf '%s\n' "${busy[@]}" | median)
fi=$(printf '%s\n' "${idle_frames[@]}" | median)
fb=$(printf '%s\n' "${busy_frames[@]}" | median)
awk -v i="$i" -v b="$b" -v fi="$fi" -v fb="$fb" -v hz="$HZ" -v s="$SECONDS_EACH" -v n="$ROUNDS" 'BEGIN {
  printf "orvane ui over %d s (median of %d): idle %.2f s CPU in %d frames (%.1f/s), repainting %.2f s CPU in %d frames (%.1f/s)\n",
         s, n, i / hz, fi, fi / s, b / hz, fb, fb / s
  printf "CPU per frame: idle %.1f ms, repainting %.1f ms; idle/repainting %.3f (aim <= 0.2)\n",
         (fi > 0 ? 1000 * i / hz / fi : 0), (fb > 0 ? 1000 * b / hz / fb : 0), (b > 0 ? i / b : 0)
}'
