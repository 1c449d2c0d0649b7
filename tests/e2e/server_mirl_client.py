#!/usr/bin/python3
"""An independent client of orvane's secured JSON-RPC socket, for the end-to-end tests.

Usage: server_mirl_client.py SOCKET SEED FORM SCENARIO
  FORM: frame (length-prefixed handshake) or line (JSON-line handshake)
  SCENARIO: calls, deep, replay, flip, plain
Prints one JSON object per line on standard output: what the server answered or did.
The session key is the fake security provider's: HMAC-SHA256 under the seed of
"<client ephemeral>:<server ephemeral>".
"""
import base64, hashlib, hmac, json, os, socket, struct, sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

C2S = b"mirl-phase3-v1::c2s"
S2C = b"mirl-phase3-v1::s2c"


def out(**kw):
    print(json.dumps(kw, sort_keys=True), flush=True)


class Conn:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(10)
        self.s.connect(path)
        self.buf = b""

    def recv_exact(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def recv_line(self):
        while b"\n" not in self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def send_msg(self, obj, form):
        data = json.dumps(obj, separators=(",", ":")).encode()
        if form == "line":
            self.s.sendall(data + b"\n")
        else:
            self.s.sendall(struct.pack(">I", len(data)) + data)

    def recv_msg(self, form):
        if form == "line":
            line = self.recv_line()
            return None if line is None else json.loads(line)
        head = self.recv_exact(4)
        if head is None:
            return None
        body = self.recv_exact(struct.unpack(">I", head)[0])
        return None if body is None else json.loads(body)

    def closed(self):
        """True when the server closes without sending anything more."""
        try:
            return self.s.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return False


def handshake(conn, seed, form):
    cpub = os.urandom(32).hex()
    # "protocol" first: the server must see it within the first 64 bytes.
    hello = {"protocol": "mirl", "client_ephemeral_pub": cpub, "version": 1}
    if form == "line":
        conn.s.sendall(b"\n\n" + json.dumps(hello, separators=(",", ":")).encode() + b"\n")
    else:
        conn.send_msg(hello, form)
    server_hello = conn.recv_msg(form)
    response = hmac.new(seed, server_hello["challenge"].encode(), hashlib.sha256).hexdigest()
    conn.send_msg({"preferred_cipher": "chacha20-poly1305", "response": response}, form)
    complete = conn.recv_msg(form)
    key = hmac.new(seed, (cpub + ":" + server_hello["server_ephemeral_pub"]).encode(), hashlib.sha256).digest()
    return complete, key


def hkdf(key, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(key)


class Channel:
    def __init__(self, conn, key, client_nonce, server_nonce):
        salt = client_nonce + server_nonce
        self.conn = conn
        self.send = ChaCha20Poly1305(hkdf(key, salt, C2S))
        self.recv = ChaCha20Poly1305(hkdf(key, salt, S2C))
        self.counter = 0
        self.last = -1

    def frame(self, obj):
        return self.frame_bytes(json.dumps(obj, separators=(",", ":")).encode())

    def frame_bytes(self, data):
        nonce = b"\0" * 4 + struct.pack(">Q", self.counter)
        self.counter += 1
        body = nonce + self.send.encrypt(nonce, data, None)
        return struct.pack(">I", len(body)) + body

    def read(self):
        head = self.conn.recv_exact(4)
        if head is None:
            return None
        body = self.conn.recv_exact(struct.unpack(">I", head)[0])
        counter = struct.unpack(">Q", body[4:12])[0]
        if body[:4] != b"\0" * 4 or counter <= self.last:
            raise SystemExit("server frame counter did not count up")
        self.last = counter
        return json.loads(self.recv.decrypt(body[:12], body[12:], None))


def negotiate(conn, key):
    client_nonce = os.urandom(16)
    req = {"jsonrpc": "2.0", "method": "mirl.negotiate", "params": {"client_nonce": base64.b64encode(client_nonce).decode()}, "id": 1}
    conn.s.sendall(json.dumps(req).encode() + b"\n")
    line = conn.recv_line()
    answer = json.loads(line)
    out(step="negotiate", keys=list(answer["result"].keys()), cipher=answer["result"]["cipher"])
    return Channel(conn, key, client_nonce, base64.b64decode(answer["result"]["server_nonce"], validate=True))


def main():
    path, seed, form, scenario = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4]
    conn = Conn(path)
    complete, key = handshake(conn, seed, form)
    out(step="complete", **complete)
    if scenario == "plain":
        conn.s.sendall(b'{"jsonrpc":"2.0","method":"health.liveness","id":7}\n')
        out(step="plain", reply=json.loads(conn.recv_line()))
        return
    channel = negotiate(conn, key)
    if scenario == "calls":
        # Two requests in one write: the second frame is read from what was buffered.
        conn.s.sendall(channel.frame({"jsonrpc": "2.0", "method": "health.check", "id": 2}) +
                       channel.frame({"jsonrpc": "2.0", "method": "ping", "id": 3}))
        out(step="call", reply=channel.read())
        out(step="call", reply=channel.read())
    elif scenario == "deep":
        # A notification nested 200,000 levels: refused, and the channel goes on.
        deep = b'{"jsonrpc":"2.0","method":"health.check","params":' + b"[" * 200000 + b"]" * 200000 + b"}"
        conn.s.sendall(channel.frame_bytes(deep) + channel.frame({"jsonrpc": "2.0", "method": "ping", "id": 2}))
        out(step="deep", reply=channel.read())
        out(step="call", reply=channel.read())
    elif scenario == "replay":
        frame = channel.frame({"jsonrpc": "2.0", "method": "ping", "id": 2})
        conn.s.sendall(frame)
        out(step="call", reply=channel.read())
        conn.s.sendall(frame)
        out(step="replayed", closed=conn.closed())
    elif scenario == "flip":
        frame = bytearray(channel.frame({"jsonrpc": "2.0", "method": "ping", "id": 2}))
        frame[20] ^= 0x04
        conn.s.sendall(bytes(frame))
        out(step="flipped", closed=conn.closed())


if __name__ == "__main__":
    main()
