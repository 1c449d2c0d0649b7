// node load.mjs ADDRESS CONNECTIONS SECONDS METHOD: closed-loop load, one request in flight per
// connection; prints {"requests_per_s", "p50_us", "p99_us"} as JSON.
import { connect } from "./rpc_socket.mjs";

const [address, conns, seconds, method] = process.argv.slice(2);
const latencies = [];
const deadline = performance.now() + Number(seconds) * 1000;
async function worker() {
  const { client, ready, close } = connect(address);
  await ready;
  let id = 0;
  while (performance.now() < deadline) {
    const t0 = performance.now();
    await client.requestAdvanced({ jsonrpc: "2.0", method, id: ++id });
    latencies.push((performance.now() - t0) * 1000);
  }
  close();
}
const t0 = performance.now();
await Promise.all(Array.from({ length: Number(conns) }, worker));
const elapsed = (performance.now() - t0) / 1000;
latencies.sort((a, b) => a - b);
const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
process.stdout.write(JSON.stringify({ requests_per_s: latencies.length / elapsed, p50_us: pick(0.5), p99_us: pick(0.99) }) + "\n");
