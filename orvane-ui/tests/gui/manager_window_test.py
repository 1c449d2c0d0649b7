#!/usr/bin/python3
# Drives orvane-desktop-fixture's graph manager under Xvfb against the fake coordination service
# (the service fixture's fake peer): a list with an unreadable entry, an error, and a peer that
# never answers, which gives the error line after 5 s while the window goes on answering.
# Usage: manager_window_test.py FIXTURE SERVICE_FIXTURE PAINT_GUI_DIR
import json, os, subprocess, sys, tempfile, unittest

FIXTURE, SERVICE = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from fixture_test import Fixture, xdo  # noqa: E402

LIST = ('{"jsonrpc":"2.0","id":{id},"result":{"graphs":['
        '{"id":"g1","name":"Deploy","created_at":"c","modified_at":"m","node_count":3,"edge_count":2},'
        '{"id":"g2","name":"Broken","created_at":"c","modified_at":"m","edge_count":0},'
        '{"id":"g3","name":"Plain","description":null,"created_at":"c","modified_at":"m","node_count":0,"edge_count":0}]}}')
ERROR = '{"jsonrpc":"2.0","id":{id},"error":{"code":-32000,"message":"store offline"}}'


def centre(rect):
    return int((rect[0] + rect[2]) / 2), int((rect[1] + rect[3]) / 2)


class ManagerWindowTest(unittest.TestCase):
    def test_refresh_lists_fails_and_times_out(self):
        tmp = tempfile.mkdtemp()
        sock = os.path.join(tmp, "nerith.sock")
        svc = subprocess.Popen([SERVICE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        svc.stdin.write(json.dumps({"cmd": "fake_peer", "socket": sock,
                                    "scripts": [{"reply": LIST}, {"reply": ERROR}, {"silence": True}]}) + "\n")
        svc.stdin.flush()
        self.assertEqual(json.loads(svc.stdout.readline()), {"ok": True})
        # Where the buttons are, from the same layout drawn without a window.
        journal = subprocess.run([FIXTURE, "--frames", "3", "manager", sock], capture_output=True, text=True,
                                 check=True).stdout
        buttons = {e["text"]: centre(e["rect"]) for e in map(json.loads, journal.splitlines())
                   if e.get("kind") == "button"}
        refresh, execute = buttons["🔄 Refresh Graph List"], buttons["🚀 Execute Graph"]

        f = Fixture("manager", sock)
        f.wait_for(lambda f: f.state.get("graphs") == "0" and f.state.get("error") == "-")
        f.focus()
        xdo("mousemove", *refresh, "click", 1)
        f.wait_for(lambda f: f.state.get("graphs") == "2")
        xdo("mousemove", *refresh, "click", 1)
        f.wait_for(lambda f: f.state.get("error") == "Failed to refresh: Provider 'Nerith API' returned invalid data: "
                   "Failed to list graphs: JSON-RPC error: store offline")
        self.assertEqual(f.state.get("graphs"), "2")
        xdo("mousemove", *refresh, "click", 1)
        f.wait_for(lambda f: f.state.get("error") == "-")
        # The frame is not held: a click while the peer keeps silent is answered before the call
        # gives up, and the time-out comes after it.
        xdo("mousemove", *execute, "click", 1)
        f.wait_for(lambda f: "action execute" in f.seen)
        self.assertEqual(f.state.get("error"), "-")
        f.wait_for(lambda f: f.state.get("error") == "Failed to refresh: timed out after 5 s", timeout=30)
        self.assertEqual(f.state.get("graphs"), "2")
        self.assertEqual(f.close_by_window_manager(), 0)
        svc.stdin.close()
        svc.wait(timeout=30)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
