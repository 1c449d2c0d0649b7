#!/usr/bin/python3
"""The status file of a scripted start-up: private modes, key order as jq shows it, fps written
as 0.0, and a reader polling while it is rewritten never meets a partial file."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading

FIXTURE = sys.argv[1]
failures = []


def check(what, cond):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as runtime:
    os.chmod(runtime, 0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": runtime, "XDG_RUNTIME_DIR": runtime}
    path = os.path.join(runtime, "orvane", "orvane_status.json")

    r = subprocess.run([FIXTURE, "status"], capture_output=True, env=env, timeout=60)
    check("status ran: %r" % r.stderr, r.returncode == 0 and r.stdout.decode() == "status-file %s\n" % path)
    check("dir mode", stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700)
    check("file mode", stat.S_IMODE(os.stat(path).st_mode) == 0o600)
    keys = subprocess.run(["jq", "-c", "keys_unsorted", path], capture_output=True, timeout=30).stdout.decode().strip()
    check("keys " + keys, keys == '["timestamp","health","modalities","audio","discovery","ui","recent_events","issues"]')
    ui = subprocess.run(["jq", "-c", ".ui|keys_unsorted", path], capture_output=True, timeout=30).stdout.decode().strip()
    check("ui keys " + ui, ui == '["window_open","fps","active_view","keyboard_shortcuts_enabled","accessibility_features"]')
    text = open(path).read()
    check("fps 0.0", '"fps": 0.0' in text)
    doc = json.loads(text)
    check("healthy", doc["health"] == "healthy")
    check("modalities", doc["modalities"]["visual2d"]["available"] and not doc["modalities"]["vr3d"]["available"])

    # A poller reading as fast as it can while the file is rewritten 3000 times.
    stop = threading.Event()
    reads = {"ok": 0, "bad": []}

    def poll():
        while not stop.is_set():
            try:
                with open(path) as f:
                    t = f.read()
            except FileNotFoundError:
                reads["bad"].append("missing")
                continue
            try:
                json.loads(t)
                reads["ok"] += 1
            except ValueError:
                reads["bad"].append(t[-80:])

    t = threading.Thread(target=poll)
    t.start()
    w = subprocess.run([FIXTURE, "status", "--writes", "3000"], capture_output=True, env=env, timeout=300)
    stop.set()
    t.join()
    check("writer ran", w.returncode == 0)
    check("partial reads: %r" % reads["bad"][:3], not reads["bad"])
    check("reads happened", reads["ok"] > 0)
    check("jq reads the last write", subprocess.run(["jq", "-e", ".ui.window_open", path], capture_output=True).returncode == 0)
    leftovers = [n for n in os.listdir(os.path.dirname(path)) if n != "orvane_status.json"]
    check("no temporary files left: %r" % leftovers, not leftovers)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
