#!/bin/sh
# `orvane live` under Xvfb beside `orvane server`, same load client, same run: health.liveness
# round trips (one connection, 10,000 requests; eight connections) and visualization.render of a
# 1,000-point series. Each case runs in several rounds, the two modes alternating first, so that a
# busy machine's bursts fall on both; it prints the median rates and the median of the rounds'
# live/server ratios (aim for the render: at most 1.2). Both modes run on the same cores (the
# window's Xvfb with them), the client on cores of its own.
# Usage: bench/live_vs_server.sh [path/to/orvane]   (ROUNDS=N, default 5)
# ORVANE_BENCH_SERVER_CPUS: the modes' cores (default 2,3); ORVANE_BENCH_CLIENT_CPUS: the
# client's (default 4,5).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
orvane=$(realpath "${1:-${ORVANE_BIN:-$here/build/release/src/orvane}}")
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 0; }
work=$(mktemp -d); spid=; lpid=
server_cpus=${ORVANE_BENCH_SERVER_CPUS:-2,3}; client_cpus=${ORVANE_BENCH_CLIENT_CPUS:-4,5}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
trap 'kill $spid $lpid 2>/dev/null || true; rm -rf "$work"' EXIT
start() {  # start NAME COMMAND...: a run directory of its own per mode
  name=$1; shift
  mkdir -p -m 700 "$work/$name/run"; : > "$work/$name/config.toml"
  XDG_RUNTIME_DIR=$work/$name/run HOME=$work/$name ORVANE_CONFIG=$work/$name/config.toml \
    DISCOVERY_SOCKET=$work/none.sock AWAKENING_ENABLED=false \
    ORVANE_FENNIC_SOCKET=$work/$name/run/f.sock ORVANE_NEGOTIATE_SOCKET=$work/$name/run/n.sock \
    taskset -c "$server_cpus" "$@" --socket "$work/$name/run/orvane.sock" 2>"$work/$name.log" &
}
start server "$orvane" server; spid=$!
start live "$here/scripts/with-xvfb" "$orvane" live --no-audio; lpid=$!
for _ in $(seq 300); do [ -S "$work/server/run/orvane.sock" ] && [ -S "$work/live/run/orvane.sock" ] && break; sleep 0.1; done
taskset -c "$client_cpus" /usr/bin/python3 - "$work/server/run/orvane.sock" "$work/live/run/orvane.sock" "${ROUNDS:-5}" <<'PY'
import json, socket, statistics, sys, threading, time

def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s, s.makefile("rb")

def round_trips(path, line, n):
    s, f = connect(path)
    for _ in range(n):
        s.sendall(line)
        f.readline()
    s.close()

def ping_rate(path, conns, per_conn):
    line = b'{"jsonrpc":"2.0","id":1,"method":"health.liveness","params":{}}\n'
    round_trips(path, line, 100)  # warm
    t = time.perf_counter()
    threads = [threading.Thread(target=round_trips, args=(path, line, per_conn)) for _ in range(conns)]
    for th in threads: th.start()
    for th in threads: th.join()
    return conns * per_conn / (time.perf_counter() - t)

def render_rate(path, n):
    series = {"channel_type": "timeseries", "id": "b", "label": "L", "x_label": "t", "y_label": "v", "unit": "u",
              "x_values": [float(i) for i in range(1000)], "y_values": [float(i % 97) for i in range(1000)]}
    line = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "visualization.render",
                        "params": {"session_id": "bench", "title": "t", "bindings": [series]}}) + "\n").encode()
    round_trips(path, line, 5)
    t = time.perf_counter()
    round_trips(path, line, n)
    return n / (time.perf_counter() - t)

server, live, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
for name, run in (("health.liveness connections=1 requests=10000", lambda p: ping_rate(p, 1, 10000)),
                  ("health.liveness connections=8", lambda p: ping_rate(p, 8, 2000)),
                  ("visualization.render points=1000", lambda p: render_rate(p, 1000))):
    ss, ls = [], []
    for r in range(rounds):
        if r % 2:
            ls.append(run(live)); ss.append(run(server))
        else:
            ss.append(run(server)); ls.append(run(live))
    ratio = statistics.median(s / l for s, l in zip(ss, ls))
    print(json.dumps({"case": name, "rounds": rounds, "server_per_s": round(statistics.median(ss), 1),
                      "live_per_s": round(statistics.median(ls), 1),
                      "time_ratio_live_over_server": round(ratio, 3)}))
    aim = "aim <= 1.2" if name.startswith("visualization.render") else "no aim set"
    print(f"ratio {name} time live/server: {ratio:.3f} ({aim})")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
