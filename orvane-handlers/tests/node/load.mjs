// node load.mjs ADDRESS CONNECTIONS SECONDS METHOD: closed-loop load, one request in flight per
// connection, each connection on a worker thread of its own so that the client is not what
// limits the count; prints {"requests_per_s", "p50_us", "p99_us"} as JSON.
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { connect } from "./rpc_socket.mjs";

if (isMainThread) {
  const [address, conns, seconds, method] = process.argv.slice(2);
  const run = () =>
    new Promise((resolve, reject) => {
      const w = new Worker(new URL(import.meta.url), { workerData: { address, seconds: Number(seconds), method } });
      w.once("message", resolve);
      w.once("error", reject);
    });
  // Each connection's rate over its own time from connect to its last answer: start-up not counted.
  const parts = await Promise.all(Array.from({ length: Number(conns) }, run));
  const rate = parts.reduce((sum, p) => sum + p.latencies.length / p.seconds, 0);
  const latencies = Float64Array.from(parts.flatMap((p) => p.latencies)).sort();
  const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  process.stdout.write(JSON.stringify({ requests_per_s: rate, p50_us: pick(0.5), p99_us: pick(0.99) }) + "\n");
} else {
  const { address, seconds, method } = workerData;
  const { client, ready, close } = connect(address);
  await ready;
  const latencies = [];
  const start = performance.now();
  const deadline = start + seconds * 1000;
  let id = 0;
  while (performance.now() < deadline) {
    const t0 = performance.now();
    await client.requestAdvanced({ jsonrpc: "2.0", method, id: ++id });
    latencies.push((performance.now() - t0) * 1000);
  }
  const elapsed = (performance.now() - start) / 1000;
  close();
  parentPort.postMessage({ latencies, seconds: elapsed });
}
