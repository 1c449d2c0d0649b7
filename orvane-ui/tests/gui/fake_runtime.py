# The orchestration runtime's device-management service as a test plays it: a WebSocket peer on
# loopback that answers "device.list", "niche.templates" and "events.subscribe" (JSON-RPC, one
# text frame per message) and pushes the events a test queues to every subscriber.
import base64, hashlib, json, socket, struct, threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
    payload = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(conn, n)))
    return b0 & 0x0F, payload


def write_frame(conn, text, opcode=1):
    data = text.encode() if isinstance(text, str) else text
    head = bytes([0x80 | opcode])
    if len(data) < 126:
        head += bytes([len(data)])
    elif len(data) < 65536:
        head += bytes([126]) + struct.pack(">H", len(data))
    else:
        head += bytes([127]) + struct.pack(">Q", len(data))
    conn.sendall(head + data)


class FakeRuntime:
    def __init__(self, devices, templates):
        self.devices, self.templates = devices, templates
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)  # notified when a subscriber joins
        self.subscribers = []
        self.requests = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.endpoint = f"ws://127.0.0.1:{self.port}/events"
        threading.Thread(target=self._accept, daemon=True).start()

    def push(self, event):
        """Sends one event ({"DeviceAdded": {...}}) to every subscriber."""
        message = json.dumps({"jsonrpc": "2.0", "method": "events.notify", "params": event})
        with self.lock:
            for conn in list(self.subscribers):
                try:
                    write_frame(conn, message)
                except OSError:
                    self.subscribers.remove(conn)

    def subscribed(self):
        with self.lock:
            return len(self.subscribers)

    def wait_subscribed(self, timeout):
        """Waits until a window has subscribed to the events; true if one has."""
        with self.changed:
            return self.changed.wait_for(lambda: self.subscribers, timeout)

    def _accept(self):
        while True:
            conn, _ = self.server.accept()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(4096)
            key = next(l.split(":", 1)[1].strip() for l in head.decode().split("\r\n") if l.lower().startswith("sec-websocket-key:"))
            accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            while True:
                opcode, payload = read_frame(conn)
                if opcode == 8:
                    write_frame(conn, payload[:2], opcode=8)
                    return
                if opcode != 1:
                    continue
                req = json.loads(payload)
                with self.lock:
                    self.requests.append(req)
                result = {"device.list": self.devices, "niche.templates": self.templates}.get(req["method"], True)
                write_frame(conn, json.dumps({"jsonrpc": "2.0", "id": req["id"], "result": result}))
                if req["method"] == "events.subscribe":
                    with self.changed:
                        self.subscribers.append(conn)
                        self.changed.notify_all()
        except (OSError, ConnectionError, ValueError, StopIteration):
            pass
        finally:
            with self.lock:
                if conn in self.subscribers:
                    self.subscribers.remove(conn)
            conn.close()
