#!/bin/sh
# `orvane server` beside a Node peer on npm json-rpc-2.0, both newline-framed on a Unix socket and
# given the same two cores (Node uses one thread of them), answering health.liveness to a C load
# client on cores of its own at 1 and 8 connections: requests a second and p99 latency, the median
# of alternating rounds. A second `orvane server` on the first of the two cores alone gives what
# the second core adds. Then the p99 of pings while grammar renders of 100000 rows run back to back
# on another connection, beside idle pings, in alternating rounds.
# Usage: bench/rpc_server_vs_node.sh [path/to/orvane]
# ORVANE_BENCH_SERVER_CPUS: the servers' two cores (default 2,3; the one-core server takes the
# first); ORVANE_BENCH_CLIENT_CPUS: the load client's cores, one client thread each (default 4,5);
# ORVANE_BENCH_ROUNDS: the rounds per side (default 5).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
orvane=$(realpath "${1:-${ORVANE_BIN:-$here/build/release/src/orvane}}")
node_dir=$here/orvane-handlers/tests/node
if [ ! -d "$node_dir/node_modules/json-rpc-2.0" ]; then
  echo "skipped: npm packages not installed in $node_dir (npm ci there)"; exit 0
fi
work=$(mktemp -d); pids=
trap 'kill $pids 2>/dev/null || true; rm -rf "$work"' EXIT
server_cpus=${ORVANE_BENCH_SERVER_CPUS:-2,3}; client_cpus=${ORVANE_BENCH_CLIENT_CPUS:-4,5}
rounds=${ORVANE_BENCH_ROUNDS:-5}
one_cpu=${server_cpus%%[,-]*}
client_threads=$(taskset -c "$client_cpus" nproc)
cc -O2 -pthread -o "$work/load" "$here/bench/rpc_load_client.c"
load() { taskset -c "$client_cpus" "$work/load" "$@" "$client_threads"; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_orvane() {  # start_orvane NAME CPUS: a run directory of its own
  mkdir -p -m 700 "$work/$1/run"; : > "$work/$1/config.toml"
  XDG_RUNTIME_DIR=$work/$1/run HOME=$work/$1 ORVANE_CONFIG=$work/$1/config.toml DISCOVERY_SOCKET=$work/none.sock \
    ORVANE_FENNIC_SOCKET=$work/$1/run/f.sock ORVANE_NEGOTIATE_SOCKET=$work/$1/run/n.sock \
    taskset -c "$2" "$orvane" server --socket "$work/$1/run/orvane.sock" 2>"$work/$1.log" &
  pids="$pids $!"
}
start_orvane two "$server_cpus"
start_orvane one "$one_cpu"
taskset -c "$server_cpus" node "$node_dir/peer.mjs" "$work/peer.sock" >/dev/null & pids="$pids $!"
two=$work/two/run/orvane.sock; one=$work/one/run/orvane.sock; peer=$work/peer.sock
for _ in $(seq 100); do [ -S "$two" ] && [ -S "$one" ] && [ -S "$peer" ] && break; sleep 0.1; done
cd "$node_dir"

# Each round measures every side once, the order turned round every other round; a figure is the
# median of its side's rounds, a ratio the median of the rounds' ratios.
summary='const rs=JSON.parse(process.argv[1]);
const med=v=>{v=[...v].sort((a,b)=>a-b);return v[Math.floor(v.length/2)]};
const side=k=>({requests_per_s:med(rs.map(r=>r[k].requests_per_s)),p50_us:med(rs.map(r=>r[k].p50_us)),p99_us:med(rs.map(r=>r[k].p99_us))});'
for c in 1 8; do
  all=""
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      a=$(load "$two" $c 2 health.liveness); b=$(load "$peer" $c 2 health.liveness); o=$(load "$one" $c 2 health.liveness)
    else
      o=$(load "$one" $c 2 health.liveness); b=$(load "$peer" $c 2 health.liveness); a=$(load "$two" $c 2 health.liveness)
    fi
    all="$all${all:+,}{\"two\":$a,\"peer\":$b,\"one\":$o}"
  done
  node -e "$summary
console.log('connections=$c '+JSON.stringify({orvane_2_cores:side('two'),node_2_cores:side('peer'),orvane_1_core:side('one')}));
const rps=med(rs.map(r=>r.two.requests_per_s/r.peer.requests_per_s));
const p99=med(rs.map(r=>r.two.p99_us/r.peer.p99_us));
const second=med(rs.map(r=>r.two.requests_per_s/r.one.requests_per_s));
const aim=(x,a)=>x.toFixed(3)+' ('+($c===8?a:'no aim set')+')';
console.log('ratio health.liveness connections=$c req/s orvane/node, 2 cores each: '+aim(rps,'aim >= 3'));
console.log('ratio health.liveness connections=$c p99 orvane/node, 2 cores each: '+p99.toFixed(3)+' (no aim set)');
console.log('ratio health.liveness connections=$c req/s orvane 2 cores/1 core: '+aim(second,'aim >= 1.6'));" "[$all]"
done

# Back-to-back renders on one connection until the file `stop` appears (at most 60 s); `rendering`
# is written once the first answer is in. The render client reads megabytes an answer: it runs on
# the last client core and the pings on the first, else the pings wait for it, not the server.
render_cpu=${client_cpus##*[,-]}; ping_cpu=${client_cpus%%[,-]*}
ping_load() { taskset -c "$ping_cpu" "$work/load" "$@" 1; }
renders() {
  taskset -c "$render_cpu" node -e '
const fs=require("fs"),net=require("net");const [sock,dir]=process.argv.slice(1);
const rows=[];for(let i=0;i<100000;i++)rows.push({x:i,y:i%97});
const req=JSON.stringify({jsonrpc:"2.0",method:"visualization.render.grammar",id:1,params:{session_id:"b",data:rows,
 grammar:{data_source:"d",variables:[{name:"x",field:"x",role:"X"},{name:"y",field:"y",role:"Y"}],geometry:"Point",scales:[],coordinate:"Cartesian",aesthetics:[]}}})+"\n";
const s=net.createConnection(sock);let first=true;
s.on("data",d=>{if(!d.includes(10))return;  // an answer of megabytes ends with the one line feed
 if(first){first=false;fs.writeFileSync(dir+"/rendering","1");}
 if(fs.existsSync(dir+"/stop")){s.end();process.exit(0);}s.write(req);});
s.on("connect",()=>s.write(req));setTimeout(()=>process.exit(0),60000);' "$two" "$work"
}
all=""
for r in $(seq "$rounds"); do
  idle=$(ping_load "$two" 1 2 ping)
  rm -f "$work/rendering" "$work/stop"
  renders & rpid=$!
  until [ -s "$work/rendering" ] || ! kill -0 $rpid 2>/dev/null; do sleep 0.05; done
  busy=$(ping_load "$two" 1 2 ping)
  : > "$work/stop"; wait $rpid || true
  all="$all${all:+,}{\"idle\":$idle,\"busy\":$busy}"
done
node -e "$summary
console.log(JSON.stringify({ping_idle:side('idle'),ping_during_renders:side('busy')}));
console.log('ratio ping p99 during 100000-row renders/idle, 2 cores: '+med(rs.map(r=>r.busy.p99_us/r.idle.p99_us)).toFixed(3)+' (aim <= 2)');" "[$all]"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
