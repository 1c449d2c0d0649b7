#!/usr/bin/python3
"""An event-stream server for the tests: `python3 sse_server.py PORT`.

GET /split: the n-th request gets the stream cut into two pieces at byte n (each piece its own
chunk, flushed apart); the stream holds one event block per line-end style and a split é.
GET /big: a 2 MiB block, then a small event block.
GET /ticks: 12 events, a quarter second apart.
GET /keepalive: keep-alive comments every 0.2 s for 1.6 s, then one event.
GET /stall: one event, then nothing until the client hangs up (at most a minute)."""
import http.server
import json
import sys
import time

EVENT = {"type": "VeltanDiscovered", "veltan_id": "v-é", "name": "Café", "capabilities": ["ui.render"]}
PAYLOAD = json.dumps(EVENT, ensure_ascii=False)
STREAM = ("data: " + PAYLOAD + "\n\n" +
          "data:" + PAYLOAD + "\r\n\r\n" +
          "event: x\rdata: " + PAYLOAD + "\r\r").encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    split_count = 0

    def pieces(self):
        if self.path == "/split":
            n = Handler.split_count % (len(STREAM) + 1)
            Handler.split_count += 1
            return [STREAM[:n], STREAM[n:]]
        block = ("data: " + PAYLOAD + "\n\n").encode()
        if self.path == "/ticks":
            return [(0.25, block)] * 12
        if self.path == "/keepalive":
            return [(0.2, b": keepalive\n\n")] * 8 + [(0, block)]
        if self.path == "/stall":
            return [(0, block)]
        if self.path == "/big":
            big = b"data: " + b"x" * (2 * 1024 * 1024) + b"\n\n"
            return [big[i:i + 65536] for i in range(0, len(big), 65536)] + [("data: " + PAYLOAD + "\n\n").encode()]
        return None

    def do_GET(self):
        pieces = self.pieces()
        if pieces is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for piece in pieces:
            pause, piece = piece if isinstance(piece, tuple) else (0.002, piece)
            if piece:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(pause)
        if self.path == "/stall":
            # Silent until the client gives up: a fixed pause could end before a starved client
            # has even read the event, and the stream would end instead of falling idle.
            self.connection.settimeout(60)
            try:
                self.rfile.read(1)
            except OSError:
                pass
            return
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
sys.stderr.write("listening\n")
sys.stderr.flush()
server.serve_forever()
