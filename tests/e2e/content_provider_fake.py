#!/usr/bin/python3
"""A content provider on a Unix socket, for the content-provider backend's end-to-end cases.

  content_provider_fake.py SOCKET ROOT LOG [serve|hang]

With MIRL_FAMILY_SEED set every connection must first pass the handshake (ClientHello,
ServerHello with a challenge, ChallengeResponse checked with hmac, HandshakeComplete). Then one
JSON-RPC line: content.resolve answers the file ROOT/<path> ("index.html" for "/") in Base64, a
JSON-RPC error when there is none, and "/big" with a line above the client's 16 MiB cap. "hang"
accepts connections and never writes. "listening" goes to standard error once the socket is
bound; LOG gets one line per event: "hmac ok", "hmac bad", "request <line>".
"""
import base64
import hmac
import json
import os
import secrets
import socket
import sys
import threading

sock_path, root, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
mode = sys.argv[4] if len(sys.argv) > 4 else "serve"
seed = os.environ.get("MIRL_FAMILY_SEED", "").strip()
log_lock = threading.Lock()
TYPES = {".html": "text/html; charset=utf-8", ".ipynb": "application/x-ipynb+json"}


def log(line):
    with log_lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    return json.loads(exact(conn, int.from_bytes(exact(conn, 4), "big")))


def write_frame(conn, value):
    data = json.dumps(value, separators=(",", ":")).encode()
    conn.sendall(len(data).to_bytes(4, "big") + data)


def handshake(conn):
    hello = read_frame(conn)
    if hello.get("protocol") != "mirl" or len(hello.get("client_ephemeral_pub", "")) != 64:
        write_frame(conn, {"error": "bad ClientHello"})
        return False
    challenge = secrets.token_hex(16)
    write_frame(conn, {"challenge": challenge, "session_id": "fake-session", "version": 1})
    answer = read_frame(conn)
    expected = hmac.new(seed.encode(), challenge.encode(), "sha256").hexdigest()
    if not hmac.compare_digest(str(answer.get("response", "")), expected):
        log("hmac bad")
        write_frame(conn, {"error": "verify", "reason": "wrong challenge response"})
        return False
    log("hmac ok")
    write_frame(conn, {"cipher": answer.get("preferred_cipher", "null"), "session_id": "fake-session"})
    return True


def reply(request):
    path = request["params"]["path"]
    if path == "/big":
        return b'{"result":{"content":"' + b"A" * (16 * 1024 * 1024 + 4) + b'"}}\n'
    name = "index.html" if path == "/" else path.lstrip("/")
    file = os.path.join(root, name)
    if ".." in name.split("/") or not os.path.isfile(file):
        answer = {"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32004, "message": "not found"}}
    else:
        with open(file, "rb") as f:
            body = base64.b64encode(f.read()).decode()
        mime = TYPES.get(os.path.splitext(name)[1], "text/plain; charset=utf-8")
        answer = {"jsonrpc": "2.0", "id": request["id"], "result": {"content": body, "mime_type": mime}}
    return (json.dumps(answer) + "\n").encode()


def serve(conn):
    with conn:
        try:
            if mode == "hang":
                conn.recv(1 << 16)
                threading.Event().wait()
            if seed and not handshake(conn):
                return
            line = b""
            while not line.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    return
                line += chunk
            log("request " + line.decode().rstrip("\n"))
            conn.sendall(reply(json.loads(line)))
        except (OSError, EOFError, ValueError):
            pass


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sock_path)
listener.listen(16)
print("listening", file=sys.stderr, flush=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
