#!/usr/bin/env bash
# Seconds from the start of `orvane ui` to its first complete frame (the interface with its icons,
# no glyph missing, on the screen), beside a bare GLFW + Dear ImGui window (bench-bare-window: the
# same toolkit, GL and X) to its first frame that shows its text, in alternating rounds under one
# private Xvfb. Each program says when that frame is shown: orvane's window logs "First frame
# shown" (with its frame number and font builds), the bare window prints "first complete frame".
# The time runs from the start of the process to that line. Aim: orvane/bare <= 1.3. A second
# row confines each window to one core and the X server to another.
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

# The X server's process, which scripts/with-xvfb started beside this shell.
xvfb=$(pgrep -P "$PPID" -x Xvfb || true)
# Two of the cores this script may run on: the window alone on the first, the X server on the
# second, for the confined row.
read -r window_cpu x_cpu < <(/usr/bin/python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[0], c[1 % len(c)])')

ours_run() {  # [taskset -c CPU]
  rm -rf "$SANDBOX"/*
  mkdir -p "$SANDBOX"/{home,run,data,config}
  chmod 700 "$SANDBOX"/*
  first_frame "First frame shown" "$@" env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 \
    HOME="$SANDBOX/home" XDG_RUNTIME_DIR="$SANDBOX/run" XDG_DATA_HOME="$SANDBOX/data" XDG_CONFIG_HOME="$SANDBOX/config" \
    ORVANE_STATUS_FILE="$SANDBOX/status.json" ORVANE_NO_FALLBACK=true FAMILY_ID=firstframe \
    "$BIN" --log-level warn,orvane_desktop::window=info ui --no-audio
}
bare_run() {  # [taskset -c CPU]
  first_frame "first complete frame" "$@" env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 "$BARE" --first-frame
}

# One row: ROUNDS rounds, the two programs in turn first; `label` and the wrapper each is run under.
row() {  # label [taskset -c CPU]
  local label=$1 r t line ours=() bare=()
  shift
  for ((r = 0; r < ROUNDS; r++)); do
    if ((r % 2 == 1)); then
      read -r t _ < <(bare_run "$@")
      bare+=("$t")
    fi
    read -r t line < <(ours_run "$@")
    ours+=("$t") said=$line
    if ((r % 2 == 0)); then
      read -r t _ < <(bare_run "$@")
      bare+=("$t")
    fi
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${bare[@]}" | median)
  awk -v o="$o" -v b="$b" -v n="$ROUNDS" -v label="$label" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "start to first complete frame%s (median of %d alternating rounds, load %s): orvane ui %.0f ms, bare window %.0f ms\n",
           label, n, load, 1000 * o, 1000 * b
    printf "ratio first complete frame%s orvane/bare: %.2f (aim <= 1.3)\n", label, o / b
  }'
}

said=""
row ""
echo "orvane ui's last round: $said"
# The window confined to one core and the X server to another: what a loaded machine leaves it.
if [[ -n $xvfb && $window_cpu != "$x_cpu" ]]; then
  x_cpus=$(taskset -pc "$xvfb" | sed 's/.*: //')
  taskset -pc "$x_cpu" "$xvfb" >/dev/null
  row ", window on core $window_cpu, X server on core $x_cpu" taskset -c "$window_cpu"
  taskset -pc "$x_cpus" "$xvfb" >/dev/null
else
  echo "skipped: the confined row needs two cores and the X server's process"
fi
