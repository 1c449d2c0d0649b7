// node call.mjs ADDRESS REQUESTS.json: sends each {method, params, id} in turn and prints the
// array of responses as JSON.
import fs from "node:fs";
import { connect } from "./rpc_socket.mjs";

const [address, file] = process.argv.slice(2);
const requests = JSON.parse(fs.readFileSync(file, "utf8"));
const { client, ready, close } = connect(address);
await ready;
const out = [];
for (const r of requests) {
  const request = { jsonrpc: "2.0", method: r.method, id: r.id };
  if (r.params !== undefined) request.params = r.params;
  out.push(await client.requestAdvanced(request));
}
close();
process.stdout.write(JSON.stringify(out) + "\n");
