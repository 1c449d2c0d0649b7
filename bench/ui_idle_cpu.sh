#!/usr/bin/env bash
# CPU time and frames of the desktop window left alone for 10 s with its system dashboard shown,
# beside a bare GLFW + Dear ImGui window (bench-bare-window: the same toolkit, GL and X) left alone
# as long, in alternating rounds under one private Xvfb wide enough that the two windows lie side
# by side (a covered window paints nothing, so one over the other would hide the cost). The window runs as `orvane live`, the same window with its socket, so
# that its frames are the program's own count (visualization.introspect's frame_id, read once a
# second); the bare window prints a line per frame. CPU comes from /proc/<pid>/task/*/schedstat in
# nanoseconds (a frame costs a few milliseconds, under a clock tick of /proc/<pid>/stat). Aim:
# orvane live at most 0.06 s of CPU in 10 s (the dashboard's figures may repaint once a second),
# and no frame in a second where nothing on it changes.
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
  # orvane's window opens at the screen's left (1400 x 900), the bare window beside it.
  exec env ORVANE_IDLE_INNER=1 XVFB_SCREEN=2840x920x24 "$(dirname "$0")/../scripts/with-xvfb" "$0" "$@"
fi

SANDBOX=$(mktemp -d)
mkdir -p "$SANDBOX"/{home,run,data,config}
chmod 700 "$SANDBOX"/*
# No family id: without one the socket takes plain JSON-RPC lines, with no handshake.
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 HOME="$SANDBOX/home" \
  XDG_RUNTIME_DIR="$SANDBOX/run" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
  ORVANE_STATUS_FILE="$SANDBOX/status.json" ORVANE_NO_FALLBACK=true \
  "$BIN" --log-level info live --no-audio --socket "$SANDBOX/run/live.sock" >"$SANDBOX/log" 2>&1 &
PID=$!
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 "$BARE" --count-frames --at 1420,0 >"$SANDBOX/bare-frames" 2>/dev/null &
BARE_PID=$!
cleanup() {
  # The killed children's status (143) is no failure of the bench.
  kill "$PID" "$BARE_PID" 2>/dev/null && wait "$PID" "$BARE_PID" 2>/dev/null || true
  rm -rf "$SANDBOX"
}
trap cleanup EXIT

# Frames counted by the program itself in the next $2 seconds, and the seconds without one: $1 is
# "live:<socket>" (the window's frame_id) or "lines:<file>" (the bare window's lines).
frames() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, socket, sys, time
kind, where = sys.argv[1].split(":", 1)
def count():
    if kind == "lines":
        with open(where, "rb") as f:
            return f.read().count(b"\n")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(where)
    with s, s.makefile("rb") as answers:
        s.sendall(b'{"jsonrpc":"2.0","id":1,"method":"visualization.introspect","params":{}}\n')
        return json.loads(answers.readline())["result"]["frame_id"] or 0
span = int(float(sys.argv[2]))
start = time.monotonic()
last = count()
total = quiet = 0
for i in range(1, span + 1):
    time.sleep(max(0.0, start + i - time.monotonic()))  # the counter is read at each second's end
    now = count()
    total += now - last
    quiet += now == last
    last = now
print(total, quiet)
PY
}

# The window has drawn (its frame counter has started) and the start-up searches have ended.
for ((i = 0; i < 600; i++)); do
  if [[ -S $SANDBOX/run/live.sock ]] && read -r f _ < <(frames "live:$SANDBOX/run/live.sock" 0 2>/dev/null) && ((f >= 0)) &&
     grep -q "Writing initial status file" "$SANDBOX/log"; then
    break
  fi
  kill -0 "$PID" 2>/dev/null || { echo "orvane live ended early:" >&2; tail -20 "$SANDBOX/log" >&2; exit 1; }
  sleep 0.1
done
sleep 3  # the start-up searches end and the layout settles

# CPU time of every thread in nanoseconds: the first field of each thread's schedstat; without
# them (a kernel without schedstats), utime + stime in clock ticks (the name field holds no space here).
HZ=$(getconf CLK_TCK)
if compgen -G "/proc/$PID/task/*/schedstat" >/dev/null; then
  cpu_ns() { cat "/proc/$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'; }
else
  cpu_ns() { awk -v hz="$HZ" '{printf "%d\n", ($14 + $15) * 1e9 / hz}' "/proc/$1/stat"; }
fi
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours=() bare=() ours_frames=() bare_frames=() ours_quiet=()
for ((r = 0; r < ROUNDS; r++)); do
  t0=$(cpu_ns "$PID"); read -r f q < <(frames "live:$SANDBOX/run/live.sock" "$SECONDS_EACH"); t1=$(cpu_ns "$PID")
  ours+=("$((t1 - t0))") ours_frames+=("$f") ours_quiet+=("$q")
  t0=$(cpu_ns "$BARE_PID"); read -r f q < <(frames "lines:$SANDBOX/bare-frames" "$SECONDS_EACH"); t1=$(cpu_ns "$BARE_PID")
  bare+=("$((t1 - t0))") bare_frames+=("$f")
done

o=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | median)
fo=$(printf '%s\n' "${ours_frames[@]}" | median)
fb=$(printf '%s\n' "${bare_frames[@]}" | median)
qo=$(printf '%s\n' "${ours_quiet[@]}" | median)
awk -v o="$o" -v b="$b" -v fo="$fo" -v fb="$fb" -v qo="$qo" -v s="$SECONDS_EACH" -v n="$ROUNDS" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "idle over %d s (median of %d alternating rounds, load %s):\n", s, n, load
  printf "  orvane live %.3f s CPU, %d frames painted, %d of %d seconds without a frame\n", o / 1e9, fo, qo, s
  printf "  orvane live idle CPU in %d s with the dashboard shown: %.3f s (aim <= 0.06)\n", s, o / 1e9
  # Everything the window did in the span, shared out over the frames it painted.
  if (fo > 0) printf "  orvane live %.1f ms CPU per painted frame\n", 1000 * o / 1e9 / fo
  printf "  bare window %.3f s CPU, %d frames painted\n", b / 1e9, fb
  # A bare window uses next to nothing, so a ratio over it says little: the aim is the CPU above.
  # A bare window that used under a millisecond counts as one.
  printf "  orvane/bare CPU %.2f (no aim set; the bare side counted as at least 1 ms)\n", o / (b > 1e6 ? b : 1e6)
}'
