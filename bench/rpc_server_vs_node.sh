#!/bin/sh
# `orvane server` beside a Node peer on npm json-rpc-2.0, both newline-framed on a Unix socket and
# pinned to one core, answering health.liveness to a C load client on a core of its own at 1 and
# 8 connections: requests a second and p99 latency, the median of alternating rounds; then ping
# latency while grammar renders of 100000 rows run back to back, beside idle.
# Usage: bench/rpc_server_vs_node.sh [path/to/orvane]
# ORVANE_BENCH_SERVER_CPU and ORVANE_BENCH_CLIENT_CPU choose the cores (default 2 and 3);
# ORVANE_BENCH_ROUNDS the rounds per side (default 5).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
orvane=$(realpath "${1:-${ORVANE_BIN:-$here/build/release/src/orvane}}")
node_dir=$here/orvane-handlers/tests/node
if [ ! -d "$node_dir/node_modules/json-rpc-2.0" ]; then
  echo "skipped: npm packages not installed in $node_dir (npm ci there)"; exit 0
fi
work=$(mktemp -d); trap 'kill $opid $npid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"; : > "$work/config.toml"
server_cpu=${ORVANE_BENCH_SERVER_CPU:-2}; client_cpu=${ORVANE_BENCH_CLIENT_CPU:-3}; rounds=${ORVANE_BENCH_ROUNDS:-5}
cc -O2 -o "$work/load" "$here/bench/rpc_load_client.c"
load() { taskset -c "$client_cpu" "$work/load" "$@"; }
XDG_RUNTIME_DIR=$work/run HOME=$work ORVANE_CONFIG=$work/config.toml DISCOVERY_SOCKET=$work/none.sock \
  taskset -c "$server_cpu" "$orvane" server --socket "$work/run/orvane.sock" 2>"$work/orvane.log" & opid=$!
taskset -c "$server_cpu" node "$node_dir/peer.mjs" "$work/peer.sock" >/dev/null & npid=$!
for _ in $(seq 100); do [ -S "$work/run/orvane.sock" ] && [ -S "$work/peer.sock" ] && break; sleep 0.1; done
cd "$node_dir"
# Rounds alternate between the two servers; each figure is the median of its side's rounds.
median() { node -e 'const r=JSON.parse(process.argv[1]);const m=k=>{const v=r.map(x=>x[k]).sort((a,b)=>a-b);return v[Math.floor(v.length/2)]};console.log(JSON.stringify({requests_per_s:m("requests_per_s"),p50_us:m("p50_us"),p99_us:m("p99_us")}))' "[$1]"; }
for c in 1 8; do
  os=""; ps=""
  for _ in $(seq "$rounds"); do
    os="$os${os:+,}$(load "$work/run/orvane.sock" $c 2 health.liveness)"
    ps="$ps${ps:+,}$(load "$work/peer.sock" $c 2 health.liveness)"
  done
  o=$(median "$os"); p=$(median "$ps")
  node -e "const a=JSON.parse(process.argv[1]),b=JSON.parse(process.argv[2]);console.log('connections=$c'+' '+JSON.stringify({orvane:a,peer:b,rps_ratio:a.requests_per_s/b.requests_per_s,p99_ratio:a.p99_us/b.p99_us}))" "$o" "$p"
  # The same two figures on lines of their own, as scripts/bench gathers them.
  node -e "const a=JSON.parse(process.argv[1]),b=JSON.parse(process.argv[2]);
console.log('ratio health.liveness connections=$c p99 orvane/node: '+(a.p99_us/b.p99_us).toFixed(3)+' (no aim set)');
console.log('ratio health.liveness connections=$c req/s node/orvane: '+(b.requests_per_s/a.requests_per_s).toFixed(3)+' (no aim set)')" "$o" "$p"
done
idle=$(load "$work/run/orvane.sock" 1 3 ping)
node -e '
const net=require("net");const rows=[];for(let i=0;i<100000;i++)rows.push({x:i,y:i%97});
const req=JSON.stringify({jsonrpc:"2.0",method:"visualization.render.grammar",id:1,params:{session_id:"b",data:rows,
 grammar:{data_source:"d",variables:[{name:"x",field:"x",role:"X"},{name:"y",field:"y",role:"Y"}],geometry:"Point",scales:[],coordinate:"Cartesian",aesthetics:[]}}})+"\n";
const s=net.createConnection(process.argv[1]);let buf="";s.on("data",d=>{buf+=d;if(buf.includes("\n")){buf="";s.write(req);}});
s.on("connect",()=>s.write(req));setTimeout(()=>process.exit(0),4500);' "$work/run/orvane.sock" &
rpid=$!
sleep 0.5
busy=$(load "$work/run/orvane.sock" 1 3 ping)
wait $rpid || true
node -e "const i=JSON.parse(process.argv[1]),b=JSON.parse(process.argv[2]);console.log(JSON.stringify({ping_idle_p99_us:i.p99_us,ping_busy_p99_us:b.p99_us,p99_ratio:b.p99_us/i.p99_us}))" "$idle" "$busy"
