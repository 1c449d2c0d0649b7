#!/bin/sh
# `orvane server` beside a Node peer on npm json-rpc-2.0, both newline-framed on a Unix socket,
# answering health.liveness to one load client at 1 and 8 connections; then ping latency while
# grammar renders of 100000 rows run back to back, beside idle.
# Usage: bench/rpc_server_vs_node.sh [path/to/orvane]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
orvane=$(realpath "${1:-$here/build/release/src/orvane}")
node_dir=$here/orvane-handlers/tests/node
if [ ! -d "$node_dir/node_modules/json-rpc-2.0" ]; then
  echo "skipped: npm packages not installed in $node_dir (npm ci there)"; exit 0
fi
work=$(mktemp -d); trap 'kill $opid $npid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"; : > "$work/config.toml"
XDG_RUNTIME_DIR=$work/run HOME=$work ORVANE_CONFIG=$work/config.toml DISCOVERY_SOCKET=$work/none.sock \
  "$orvane" server --socket "$work/run/orvane.sock" 2>"$work/orvane.log" & opid=$!
node "$node_dir/peer.mjs" "$work/peer.sock" >/dev/null & npid=$!
for _ in $(seq 100); do [ -S "$work/run/orvane.sock" ] && [ -S "$work/peer.sock" ] && break; sleep 0.1; done
cd "$node_dir"
ratio() { node -e "const a=JSON.parse(process.argv[1]),b=JSON.parse(process.argv[2]);console.log(JSON.stringify({orvane:a,peer:b,rps_ratio:a.requests_per_s/b.requests_per_s,p50_ratio:a.p50_us/b.p50_us}))" "$1" "$2"; }
for c in 1 8; do
  o=$(node load.mjs "$work/run/orvane.sock" $c 3 health.liveness)
  p=$(node load.mjs "$work/peer.sock" $c 3 health.liveness)
  echo "connections=$c $(ratio "$o" "$p")"
done
idle=$(node load.mjs "$work/run/orvane.sock" 1 3 ping)
node -e '
const net=require("net");const rows=[];for(let i=0;i<100000;i++)rows.push({x:i,y:i%97});
const req=JSON.stringify({jsonrpc:"2.0",method:"visualization.render.grammar",id:1,params:{session_id:"b",data:rows,
 grammar:{data_source:"d",variables:[{name:"x",field:"x",role:"X"},{name:"y",field:"y",role:"Y"}],geometry:"Point",scales:[],coordinate:"Cartesian",aesthetics:[]}}})+"\n";
const s=net.createConnection(process.argv[1]);let buf="";s.on("data",d=>{buf+=d;if(buf.includes("\n")){buf="";s.write(req);}});
s.on("connect",()=>s.write(req));setTimeout(()=>process.exit(0),4500);' "$work/run/orvane.sock" &
rpid=$!
sleep 0.5
busy=$(node load.mjs "$work/run/orvane.sock" 1 3 ping)
wait $rpid || true
node -e "const i=JSON.parse(process.argv[1]),b=JSON.parse(process.argv[2]);console.log(JSON.stringify({ping_idle_p99_us:i.p99_us,ping_busy_p99_us:b.p99_us,p99_ratio:b.p99_us/i.p99_us}))" "$idle" "$busy"
