#!/usr/bin/python3
# A seven-panel dashboard in the scene viewer's card, drawn far smaller than it was laid out for,
# at the window sizes people use: each panel's title, enlarged to a size that reads, stays inside
# its panel, clear of the panel's frame line and of every other text. Judged by the texts'
# rectangles in the journal of a headless run.
# Usage: dashboard_card_test.py FIXTURE DASHBOARD_JSONL
import json, subprocess, sys, unittest

FIXTURE, STATE = sys.argv[1], sys.argv[2]
TITLES = ("Fruit sold", "Height vs weight", "Queue", "CPU", "Load", "Temperature", "Memory")


def journal(size):
    out = subprocess.run([FIXTURE, "--frames", "240", "--size", size, "viewer", STATE], capture_output=True, text=True,
                         check=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def holds(frame, r):
    return frame[0] <= r[0] and r[2] <= frame[2] and frame[1] <= r[1] and r[3] <= frame[3]


class DashboardCardTest(unittest.TestCase):
    def test_panel_titles_sit_inside_their_panels(self):
        for size in ("800x600", "1400x900", "1920x1080"):
            with self.subTest(size=size):
                entries = journal(size)
                texts = [e for e in entries if e.get("kind") == "text"]
                frames = [e for e in entries if e.get("kind") == "rect" and "stroke" in e]
                for title in TITLES:
                    t = next((e for e in texts if e["text"] == title), None)
                    self.assertIsNotNone(t, title)
                    at = t["pos"]
                    # The panel is the smallest framed rectangle around where the title was laid.
                    around = [f for f in frames if holds(f["rect"], [at[0], at[1], at[0], at[1]])]
                    self.assertTrue(around, title)
                    f = min(around, key=lambda f: (f["rect"][2] - f["rect"][0]) * (f["rect"][3] - f["rect"][1]))
                    line = f["width"]
                    x0, y0, x1, y1 = f["rect"]
                    inner = [x0 + line, y0 + line, x1 - line, y1 - line]
                    self.assertTrue(holds(inner, t["rect"]), (title, t["rect"], f["rect"], size))
                    for other in texts:
                        if other is not t and overlap(other["rect"], t["rect"]):
                            self.fail((title, t["rect"], other["text"], other["rect"], size))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
