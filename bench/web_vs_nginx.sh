#!/usr/bin/env bash
# orvane's web mode against nginx on loopback: the same document root served by both, 4 workers
# each, no access log, measured with wrk in one run. Prints requests/s and each ratio.
# Both servers run on the same cores (BENCH_SERVER_CPUS, default 0-3) and wrk on others
# (BENCH_CLIENT_CPUS, default 4-7), so the ratio stays fair on a shared machine.
#   bench/web_vs_nginx.sh [path/to/orvane]   (default: $ORVANE_BIN, else the Release build in build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
orvane=${1:-${ORVANE_BIN:-$root/build/release/src/orvane}}
duration=${BENCH_DURATION:-5s}
server_cpus=${BENCH_SERVER_CPUS:-0-3}
client_cpus=${BENCH_CLIENT_CPUS:-4-7}
for tool in wrk nginx taskset "$orvane"; do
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
  taskset -c "$server_cpus" "$orvane" --log-level warn web --bind "127.0.0.1:$orvane_port" --docroot "$work/site" --workers 4 \
  2> "$work/orvane.log" &
orvane_pid=$!

# The dashboard page and the health answer, as orvane sends them, for nginx to send alike.
for _ in $(seq 400); do curl -sf "http://127.0.0.1:$orvane_port/health" > "$work/health.json" && break; sleep 0.05; done
curl -sf "http://127.0.0.1:$orvane_port/" > "$work/site/index.html"
health=$(cat "$work/health.json")

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  gzip_types application/json;
  sendfile on;
  gzip on; gzip_min_length 32;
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
sleep 0.3

measure() {  # url [header]
  local args=(-t4 -c64 "-d$duration")
  [[ -n ${2:-} ]] && args+=(-H "$2")
  taskset -c "$client_cpus" wrk "${args[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %14s %14s %8s\n' case "orvane req/s" "nginx req/s" ratio
row() {  # name path [header]
  local o n
  o=$(measure "http://127.0.0.1:$orvane_port$2" "${3:-}")
  n=$(measure "http://127.0.0.1:$nginx_port$2" "${3:-}")
  printf '%-22s %14s %14s %8s\n' "$1" "$o" "$n" "$(awk -v a="$o" -v b="$n" 'BEGIN {printf "%.2f", a / b}')"
}
row "1 KiB file" /small.txt
row "1 MiB file" /large.bin
row "dashboard, gzip" / "Accept-Encoding: gzip"
row "/health" /health
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
