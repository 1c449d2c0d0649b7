#!/usr/bin/python3
# `orvane live` under Xvfb given the largest renders a peer can send in one line: a million-point
# timeseries and scatter, a 4096 x 256 field map (also with every cell at one place), a 1024 x 1024
# heat map and colour grid. The process lives, answers health.check all along, keeps drawing
# frames, F1 still opens the help, and once the session is dismissed its resident memory comes back
# to within 50 MB.
# Usage: live_load_test.py ORVANE
import json, os, socket, sys, tempfile, threading, time, unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_window_test import Live, xdo  # noqa: E402

N = 1_000_000
RENDERS = [
    ("timeseries", {"channel_type": "timeseries", "id": "big", "label": "Big", "x_label": "t", "y_label": "v",
                    "unit": "", "x_values": [float(i) for i in range(N)], "y_values": [float(i % 7) for i in range(N)]}),
    ("scatter", {"channel_type": "scatter", "id": "big", "label": "Big", "x": [float(i % 1000) for i in range(N)],
                 "y": [float(i // 1000) for i in range(N)], "x_label": "x", "y_label": "y", "unit": ""}),
    ("fieldmap", {"channel_type": "fieldmap", "id": "big", "label": "Big", "grid_x": [float(i) for i in range(4096)],
                  "grid_y": [float(i) for i in range(256)], "values": [], "unit": ""}),
    # Every cell of it at one place: the cells fall into one block, not a million marks stacked on a point.
    ("fieldmap_one_place", {"channel_type": "fieldmap", "id": "big", "label": "Big", "grid_x": [0.0] * 4096,
                            "grid_y": [0.0] * 256, "values": [], "unit": ""}),
    ("heatmap", {"channel_type": "heatmap", "id": "big", "label": "Big", "x_labels": [str(i) for i in range(1024)],
                 "y_labels": [str(i) for i in range(1024)], "values": [], "unit": ""}),
    ("color_grid", {"channel_type": "color_grid", "id": "big", "label": "Big", "cols": 1024, "rows": 1024,
                    "colors": [], "reveal_fraction": 1.0}),
]
LINE_CAP = 16 * 1024 * 1024
HELP = {"Custom": "keyboard_help"}


def rss(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(field)


def call_line(path, line, timeout):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    s.sendall(line)
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        data += chunk
    s.close()
    return json.loads(data)


class LiveLoadTest(unittest.TestCase):
    def test_the_largest_renders_leave_the_window_answering(self):
        with tempfile.TemporaryDirectory() as root:
            live = Live(root)
            live.wait_log("🔌 Live: JSON-RPC server shares the window (")
            live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
            # One small render first, so that the viewer and its fonts count in the level before.
            live.call("visualization.render", {"session_id": "warm", "title": "warm", "bindings": [
                {"channel_type": "bar", "id": "b", "label": "B", "categories": ["a"], "values": [1.0], "unit": ""}]})
            live.wait_log("Auto-switching to SceneViewer (IPC session arrived)")
            live.call("visualization.dismiss", {"session_id": "warm"})
            wid = live.window()
            for name, binding in RENDERS:
                with self.subTest(name):
                    self.run_case(live, wid, name, binding)
            self.assertEqual(live.close_by_window_manager(), 0)
            self.assertIn("🌸 Orvane shutdown gracefully", live.messages())

    def run_case(self, live, wid, name, binding):
        pid = live.proc.pid
        before = rss(pid)
        line = (json.dumps({"jsonrpc": "2.0", "id": 7, "method": "visualization.render",
                            "params": {"session_id": "load", "title": name, "bindings": [binding]}},
                           separators=(",", ":")) + "\n").encode()
        self.assertLess(len(line), LINE_CAP)
        answer = {}
        sender = threading.Thread(target=lambda: answer.update(call_line(live.sock, line, 120)), daemon=True)
        sender.start()
        # health.check answers while the render is compiled and its card prepared.
        worst = 0.0
        frames = live.call("visualization.introspect")["frame_id"]
        checks = 0
        while sender.is_alive() or checks < 20:  # one check after another: each waits on its answer
            t = time.time()
            self.assertEqual(live.call("health.check")["status"], "healthy")
            worst = max(worst, time.time() - t)
            checks += 1
        sender.join(120)
        self.assertIn("result", answer, answer)
        # The window keeps drawing: pointer moves give it frames to draw.
        for k in range(20):
            xdo("mousemove", "--window", wid, 300 + k * 5, 300)
            if live.call("visualization.introspect")["frame_id"] > frames + 2:
                break
        self.assertGreater(live.call("visualization.introspect")["frame_id"], frames)
        # F1 opens the help, Escape closes it: the window's list of what it drew says so.
        xdo("windowfocus", "--sync", wid)
        pressed = time.time()
        xdo("key", "F1")
        live.until("visualization.panels", lambda r: HELP in r["panels"], timeout=30)
        help_seen = time.time() - pressed
        xdo("key", "Escape")
        live.until("visualization.panels", lambda r: HELP not in r["panels"], timeout=30)
        peak = rss(pid, "VmHWM")
        self.assertTrue(live.call("visualization.dismiss", {"session_id": "load"})["dismissed"])
        # A frame drops the window's copies: give it frames until the memory is back, at most 300.
        for k in range(300):
            if rss(pid) <= before + 50 * 1024 * 1024:
                break
            drawn = live.call("visualization.introspect")["frame_id"]
            xdo("mousemove", "--window", wid, 310 + k % 2, 310)
            live.until("visualization.introspect", lambda r: r["frame_id"] > drawn)
        after = rss(pid)
        print(f"{name}: request {len(line) / 1e6:.1f} MB, resident {before / 1e6:.0f} -> peak {peak / 1e6:.0f} -> "
              f"{after / 1e6:.0f} MB, slowest health.check {worst:.2f} s, help listed {help_seen:.2f} s after F1",
              file=sys.stderr)
        self.assertLessEqual(after, before + 50 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
