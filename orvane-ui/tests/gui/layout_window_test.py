#!/usr/bin/python3
# The main window with tutorial data in a window under Xvfb (orvane-desktop-fixture main_window):
# at 1400 x 900, 1920 x 1080 and 800 x 600 every node lies inside the central area and every panel
# on the screen; a selected node's details are shown beside the graph, which the statistics
# window does not cover; in the Light scheme every label reaches 4.5:1 on the pixels under it.
# The fixture prints the layout it drew (panels, nodes, labels) after each frame that changed it.
# Usage: layout_window_test.py FIXTURE
import os, subprocess, sys, tempfile, unittest
from collections import Counter

FIXTURE = sys.argv[1]

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
from orvane_fixture import Fixture  # noqa: E402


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


def parse(lines):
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


class Window(Fixture):
    """The fixture's main window with private directories; `layout` is the last layout it printed
    (each frame that changed it prints it whole, ended by "frame N")."""

    def __init__(self, width, height, *flags):
        self.dir = tempfile.TemporaryDirectory()
        runtime = os.path.join(self.dir.name, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=self.dir.name, ORVANE_NO_FALLBACK="true",
                   XDG_DATA_HOME=os.path.join(self.dir.name, "data"), XDG_CONFIG_HOME=os.path.join(self.dir.name, "config"))
        self.size, self.layout, self.pending = (width, height), None, []
        super().__init__(FIXTURE, "main_window", str(width), str(height), *flags, env=env, stderr=subprocess.DEVNULL)

    def _take(self, line):
        if line.startswith("frame "):
            self.layout, self.pending = parse(self.pending), []
        elif line != "synced":
            self.pending.append(line)
        super()._take(line)

    def wait_layout(self, pred):
        """The first layout printed that satisfies `pred` (the last one, when it already does)."""
        self.wait_for(lambda f: f.layout is not None and pred(f.layout), timeout=120)
        return self.layout

    def close(self):
        self.end()
        self.dir.cleanup()

    def pixels(self):
        shot = self.shot()
        assert (shot.width, shot.height) == self.size, (shot.width, shot.height, self.size)
        return shot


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
                    s = win.wait_layout(lambda s: graph_in_view(s) and "top_menu_bar" in s["panels"])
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
                    s = win.wait_layout(lambda s: graph_in_view(s) and "veltan_details" in s["panels"]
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
            s = win.wait_layout(lambda s: graph_in_view(s) and "veltan_details" in s["panels"] and len(s["labels"]) > 30
                                and "📊 Graph Statistics" in s["windows"])
            for _ in range(20):
                px = win.pixels()
                checked, poor = 0, []
                for colour, (x0, y0, x1, y1), text in s["labels"]:
                    x0, y0, x1, y1 = max(0, int(x0)), max(0, int(y0)), min(width, int(x1)), min(height, int(y1))
                    if x1 - x0 < 3 or y1 - y0 < 3 or not any(ch.isalnum() for ch in text):
                        continue
                    counts, seen = Counter(), False
                    for y in range(y0, y1):
                        for p in px.row(y, x0, x1):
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
                        counts.update(px.row(y, max(0, int(x0)) + 2, min(width, int(x1)) - 2))
                    fill = counts.most_common(1)[0][0]
                    if luminance(fill) < 0.5:
                        dark.append((title, fill))
                if checked > 30 and not poor and not dark:
                    break
                # The frame printed may not be on the screen yet: read it again once more are drawn.
                win.settle()
            else:
                self.fail(f"{checked} labels checked; below 4.5:1: {poor[:20]}; dark windows: {dark}")
        finally:
            win.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
