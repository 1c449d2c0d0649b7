#!/usr/bin/python3
"""An mDNS responder for the end-to-end test: serves the provider's HTTP answers on 127.0.0.1 and
advertises them as a visualization provider (plus a printer, which the search must ignore).
Prints "ready <port>" once both are registered, then runs until killed."""
import http.server, json, socket, sys, threading
from zeroconf import ServiceInfo, Zeroconf
import zeroconf._services.info as _info

# The service name is longer than the 15 bytes that zeroconf enforces by default (RFC 6335).
_strict_name = _info.service_type_name
_info.service_type_name = lambda type_, strict=True: _strict_name(type_, strict=False)

VELTANS = {"veltans": [{"id": "lab-1", "name": "Lab One", "veltan_type": "gpu", "endpoint": "/run/lab.sock",
                        "capabilities": ["compute.run"], "health": "Healthy", "last_seen": 7}]}
TOPOLOGY = {"edges": [{"from": "lab-1", "to": "lab-2", "edge_type": "peer"}]}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = {"/api/v1/veltans/discovered": VELTANS, "/api/v1/topology": TOPOLOGY}.get(self.path)
        data = json.dumps(body).encode() if body is not None else b"{}"
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()

zc = Zeroconf(interfaces=["127.0.0.1"])
loopback = [socket.inet_aton("127.0.0.1")]
svc = "_visualization-provider._tcp.local."
zc.register_service(ServiceInfo(svc, "Lab Viewer." + svc, addresses=loopback, port=port,
                                properties={"name": "Lab Viewer", "capabilities": " foo , bar"},
                                server="lab-host.local."))
printer = "_printer._tcp.local."
zc.register_service(ServiceInfo(printer, "Office." + printer, addresses=loopback, port=631,
                                properties={"name": "Office"}, server="printer-host.local."))
print("ready", port, flush=True)
threading.Event().wait()
