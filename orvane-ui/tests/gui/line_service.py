# A fake peer on a local socket for the window tests: reads one JSON request line per connection
# and writes back what `respond` makes of it (a reply object), or hangs up when it gives None.
import json, socket, threading


class LineService:
    def __init__(self, path, respond):
        self.respond = respond
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(path)
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            reply = self.respond(json.loads(data))
            if reply is not None:
                conn.sendall((json.dumps(reply) + "\n").encode())
