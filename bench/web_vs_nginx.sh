#!/usr/bin/env bash
# orvane's web mode against nginx on loopback: the same document root served by both, the same
# number of workers each, no access log, measured with wrk. Each case runs BENCH_ROUNDS rounds
# (default 5); a round measures both servers one after the other, the order turning each round, and
# the figure is the median of the rounds' requests/s and of their ratios.
# Both servers run on the same core (BENCH_SERVER_CPUS, default 0; BENCH_WORKERS workers each,
# default 1) and wrk on others (BENCH_CLIENT_CPUS, default 1-3; a thread a core), so the ratio
# stays fair on a shared machine. wrk costs about what a server does a request: given only as
# many cores as the servers, it is what the figure measures, not the servers.
# The dashboard goes out gzip-compressed: orvane compresses the page once and keeps it, so nginx
# sends the same .gz file with gzip_static rather than compressing on every request.
#   bench/web_vs_nginx.sh [path/to/orvane]   (default: $ORVANE_BIN, else the Release build in build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
orvane=${1:-${ORVANE_BIN:-$root/build/release/src/orvane}}
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-5}
workers=${BENCH_WORKERS:-1}
server_cpus=${BENCH_SERVER_CPUS:-0}
client_cpus=${BENCH_CLIENT_CPUS:-1-3}
client_threads=$(taskset -c "$client_cpus" nproc)
for tool in wrk nginx taskset curl "$orvane"; do
  command -v "$tool" >/dev/null || { echo "web_vs_nginx: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as another user
cleanup() {
  [[ -n ${orvane_pid:-} ]] && kill "$orvane_pid" 2>/dev/null || true
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/home" "$work/nginx"
head -c 1024 /dev/urandom | base64 -w0 | head -c 1024 > "$work/site/small.txt"
head -c 1048576 /dev/urandom > "$work/site/large.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
orvane_port=$(free_port)
nginx_port=$(free_port)

env -i HOME="$work/home" PATH="$PATH" XDG_RUNTIME_DIR="$work/home" \
  taskset -c "$server_cpus" "$orvane" --log-level warn web --bind "127.0.0.1:$orvane_port" --docroot "$work/site" --workers "$workers" \
  2> "$work/orvane.log" &
orvane_pid=$!

# The dashboard page (plain and in the gzip form orvane sends) and the health answer, as orvane
# sends them, for nginx to send alike.
for _ in $(seq 400); do curl -sf "http://127.0.0.1:$orvane_port/health" > "$work/health.json" && break; sleep 0.05; done
curl -sf "http://127.0.0.1:$orvane_port/" > "$work/site/index.html"
curl -sf -H "Accept-Encoding: gzip" "http://127.0.0.1:$orvane_port/" > "$work/site/index.html.gz"
gzip -t < "$work/site/index.html.gz" || { echo "web_vs_nginx: orvane sent no gzip form of the dashboard" >&2; exit 1; }
health=$(cat "$work/health.json")

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  gzip_types application/json;
  sendfile on;
  gzip on; gzip_min_length 32; gzip_static on;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    location = /health { default_type application/json; return 200 '$health'; }
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx/nginx.conf"
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/health" && break; sleep 0.05; done

measure() {  # url [header]
  local args=("-t$client_threads" -c64 "-d$duration")
  [[ -n ${2:-} ]] && args+=(-H "$2")
  taskset -c "$client_cpus" wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %14s %14s %8s\n' case "orvane req/s" "nginx req/s" ratio
ratios=()
row() {  # name aim path [header]
  local os=() ns=() rs=() o n r i
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      o=$(measure "http://127.0.0.1:$orvane_port$3" "${4:-}")
      n=$(measure "http://127.0.0.1:$nginx_port$3" "${4:-}")
    else
      n=$(measure "http://127.0.0.1:$nginx_port$3" "${4:-}")
      o=$(measure "http://127.0.0.1:$orvane_port$3" "${4:-}")
    fi
    os+=("$o") ns+=("$n") rs+=("$(awk -v a="$o" -v b="$n" 'BEGIN {printf "%.3f", a / b}')")
  done
  o=$(printf '%s\n' "${os[@]}" | median)
  n=$(printf '%s\n' "${ns[@]}" | median)
  r=$(printf '%s\n' "${rs[@]}" | median)
  printf '%-22s %14s %14s %8.2f   (rounds: %s)\n' "$1" "$o" "$n" "$r" "${rs[*]}"
  ratios+=("$(printf 'ratio %s orvane/nginx req/s: %.2f (%s; median of %d alternating rounds, load %s)' \
    "$1" "$r" "$2" "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)")")
}
row "1 KiB file" "aim >= 1.2" /small.txt
row "1 MiB file" "aim >= 1.2" /large.bin
row "dashboard, gzip" "no aim set" / "Accept-Encoding: gzip"
row "/health" "aim >= 1.2" /health
printf '%s\n' "${ratios[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
