// A json-rpc-2.0 client over a newline-framed Unix socket (or host:port).
import net from "node:net";
import { JSONRPCClient } from "json-rpc-2.0";

export function connect(address) {
  const socket = address.startsWith("/")
    ? net.createConnection(address)
    : net.createConnection({ host: address.split(":")[0], port: Number(address.split(":")[1]) });
  socket.setNoDelay(true);
  let buffer = "";
  const client = new JSONRPCClient((request) => {
    socket.write(JSON.stringify(request) + "\n");
  });
  socket.on("data", (chunk) => {
    buffer += chunk.toString("utf8");
    let nl;
    while ((nl = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      if (line.length) client.receive(JSON.parse(line));
    }
  });
  const ready = new Promise((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  return { client, ready, close: () => socket.end() };
}
