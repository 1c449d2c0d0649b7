// node peer.mjs SOCKET: a json-rpc-2.0 server on a newline-framed Unix socket that answers
// health.liveness, the baseline of the server benchmark.
import fs from "node:fs";
import net from "node:net";
import { JSONRPCServer } from "json-rpc-2.0";

const [path] = process.argv.slice(2);
const server = new JSONRPCServer();
server.addMethod("health.liveness", () => ({ status: "alive" }));
try { fs.unlinkSync(path); } catch {}
net.createServer((socket) => {
  socket.setNoDelay(true);
  let buffer = "";
  socket.on("data", async (chunk) => {
    buffer += chunk.toString("utf8");
    let nl;
    while ((nl = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const response = await server.receiveJSON(line);
      if (response) socket.write(JSON.stringify(response) + "\n");
    }
  });
  socket.on("error", () => {});
}).listen(path, () => process.stdout.write("listening\n"));
