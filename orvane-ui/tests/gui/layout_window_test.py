#!/usr/bin/python3
# The main window with tutorial data in a window under Xvfb (orvane-desktop-fixture main_window):
# at 1400 x 900, 1920 x 1080 and 800 x 600 every node lies inside the central area and every panel
# on the screen; a selected node's details are shown beside the graph, which the statistics
# window does not cover; in the Light scheme every label reaches 4.5:1 on the pixels under it.
# The fixture prints the layout it drew (panels, nodes, labels) after each frame that changed it.
# Usage: layout_window_test.py FIXTURE
import os, queue, subprocess, sys, tempfile, threading, time, unittest
from collections import Counter

FIXTURE = sys.argv[1]


def luminance(c):
    def lin(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2])


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def rect(words):
    return tuple(float(w) for w in words)


class Window:
    """The fixture's window and the last layout it printed."""

    def __init__(self, width, height, *flags):
        self.dir = tempfile.TemporaryDirectory()
        runtime = os.path.join(self.dir.name, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=self.dir.name, ORVANE_NO_FALLBACK="true",
                   XDG_DATA_HOME=os.path.join(self.dir.name, "data"), XDG_CONFIG_HOME=os.path.join(self.dir.name, "config"))
        self.size = (width, height)
        # Standard input is a pipe: the fixture answers "sync" once it has drawn three more frames.
        self.proc = subprocess.Popen([FIXTURE, "main_window", str(width), str(height), *flags], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in self.proc.stdout], daemon=True).start()
        self.pending, self.state = [], None
        out = subprocess.run(["xdotool", "search", "--sync", "--name", "orvane fixture"], check=True,
                             capture_output=True, text=True, timeout=120).stdout.split()
        self.wid = int(out[0])

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.dir.cleanup()

    def parse(self, lines):
        s = {"central": None, "panels": {}, "nodes": [], "windows": {}, "labels": []}
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "central":
                s["central"] = rect(rest.split())
            elif kind == "panel":
                pid, *r = rest.split()
                s["panels"][pid] = rect(r)
            elif kind == "node":
                nid, x, y, r = rest.split()
                s["nodes"].append((nid, float(x), float(y), float(r)))
            elif kind == "window":
                *title, x0, y0, x1, y1 = rest.split()
                s["windows"][" ".join(title)] = rect([x0, y0, x1, y1])
            elif kind == "label":
                colour, box, text = rest.split("|", 2)
                s["labels"].append((tuple(int(v) for v in colour.split()), rect(box.split()), text))
        return s

    def wait_for(self, pred, timeout=120, until_synced=False):
        """Reads the printed frames until one satisfies `pred` (or, with `until_synced`, until the
        fixture answers a sync); returns that frame's layout."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                self.assert_running()
                continue
            if line == "synced":
                if until_synced:
                    return self.state
            elif line.startswith("frame "):
                self.state, self.pending = self.parse(self.pending), []
                if pred(self.state) and not until_synced:
                    return self.state
            else:
                self.pending.append(line)
        raise AssertionError(f"timed out at {self.size}; last layout {self.state}")

    def sync(self, timeout=60):
        """Returns once the fixture has drawn three more frames (and shown them)."""
        self.proc.stdin.write("sync\n")
        self.proc.stdin.flush()
        self.wait_for(lambda s: True, timeout, until_synced=True)

    def assert_running(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the fixture ended with {self.proc.returncode}")

    def shot(self):
        w, h = self.size
        raw = subprocess.run(["import", "-window", str(self.wid), "-depth", "8", "rgb:-"], capture_output=True,
                             check=True, timeout=60).stdout
        assert len(raw) == w * h * 3, (len(raw), w, h)
        return raw


def inside(outer, x, y, r):
    return outer[0] <= x - r and x + r <= outer[2] and outer[1] <= y - r and y + r <= outer[3]


def graph_in_view(s):
    return s["central"] is not None and len(s["nodes"]) == 3 and all(inside(s["central"], x, y, r) for _, x, y, r in s["nodes"])


class LayoutWindowTest(unittest.TestCase):
    def test_sizes_put_every_node_in_the_central_area(self):
        for width, height in [(1400, 900), (1920, 1080), (800, 600)]:
            with self.subTest(size=(width, height)):
                win = Window(width, height)
                try:
                    s = win.wait_for(lambda s: graph_in_view(s) and "top_menu_bar" in s["panels"])
                    central = s["central"]
                    self.assertGreaterEqual(central[2] - central[0], 0.35 * width - 20, s["panels"])
                    for pid, r in s["panels"].items():
                        self.assertLessEqual(r[2], width + 0.5, pid)
                        self.assertGreaterEqual(r[0], -0.5, pid)
                    self.assertIn("controls_panel", s["panels"])
                finally:
                    win.close()

    def test_a_selection_shows_its_details_beside_the_graph(self):
        for width, height in [(1400, 900), (800, 600)]:
            with self.subTest(size=(width, height)):
                win = Window(width, height, "--select")
                try:
                    s = win.wait_for(lambda s: graph_in_view(s) and "veltan_details" in s["panels"]
                                     and "📊 Graph Statistics" in s["windows"])
                    details = s["panels"]["veltan_details"]
                    self.assertGreaterEqual(details[2] - details[0], 280)
                    self.assertLessEqual(details[2], width + 0.5)
                    self.assertLessEqual(s["windows"]["📊 Graph Statistics"][2], details[0])
                finally:
                    win.close()

    def test_light_scheme_labels_are_readable_on_screen(self):
        width, height = 1400, 900
        win = Window(width, height, "--scheme", "6", "--select")
        try:
            s = win.wait_for(lambda s: graph_in_view(s) and "veltan_details" in s["panels"] and len(s["labels"]) > 30
                             and "📊 Graph Statistics" in s["windows"])
            end = time.time() + 60
            while True:
                px = win.shot()
                checked, poor = 0, []
                for colour, (x0, y0, x1, y1), text in s["labels"]:
                    x0, y0, x1, y1 = max(0, int(x0)), max(0, int(y0)), min(width, int(x1)), min(height, int(y1))
                    if x1 - x0 < 3 or y1 - y0 < 3 or not any(ch.isalnum() for ch in text):
                        continue
                    counts, seen = Counter(), False
                    for y in range(y0, y1):
                        row = px[(y * width + x0) * 3:(y * width + x1) * 3]
                        for i in range(0, len(row), 3):
                            p = (row[i], row[i + 1], row[i + 2])
                            counts[p] += 1
                            seen |= sum(abs(a - b) for a, b in zip(p, colour)) < 40
                    if not seen:
                        continue  # under a window, or scrolled away
                    checked += 1
                    under = counts.most_common(1)[0][0]
                    if contrast(colour, under) < 4.5:
                        poor.append((text, colour, under, round(contrast(colour, under), 2)))
                # Floating windows take the scheme's surfaces too: none stays a dark block on the light page.
                dark = []
                for title, (x0, y0, x1, y1) in s["windows"].items():
                    counts = Counter()
                    for y in range(max(0, int(y0)) + 2, min(height, int(y1)) - 2):
                        row = px[(y * width + max(0, int(x0)) + 2) * 3:(y * width + min(width, int(x1)) - 2) * 3]
                        counts.update((row[i], row[i + 1], row[i + 2]) for i in range(0, len(row), 3))
                    fill = counts.most_common(1)[0][0]
                    if luminance(fill) < 0.5:
                        dark.append((title, fill))
                if checked > 30 and not poor and not dark:
                    break
                # The frame printed may not be on the screen yet: read it again once more are drawn.
                self.assertLess(time.time(), end, f"{checked} labels checked; below 4.5:1: {poor[:20]}; dark windows: {dark}")
                win.sync()
        finally:
            win.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
