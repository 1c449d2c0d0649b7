#!/usr/bin/python3
# Drives orvane-desktop-fixture's viewer command under Xvfb with xdotool: the wheel zooms, "Fit"
# resets the camera, a Ctrl-drag pans, a click selects a point and a second click deselects it
# (the fixture's own subscriber hears both), and "Bar" chosen in the parameter strip takes hold.
# Positions come from the journal of a headless run of the same command (same 1400 x 900 layout).
# Usage: viewer_window_test.py FIXTURE STATE_JSONL PAINT_GUI_DIR
import json, subprocess, sys, unittest

FIXTURE, STATE = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
import fixture_test  # noqa: E402
from fixture_test import Fixture, xdo  # noqa: E402


def journal(*args):
    out = subprocess.run([FIXTURE, "--frames", "3", "viewer", STATE, *args], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def find(entries, kind, text):
    for e in entries:
        if e.get("kind") == kind and e.get("text") == text:
            return e
    raise AssertionError(f"no {kind} {text!r} in the journal")


def centre(e):
    r = e["rect"] if "rect" in e else [e["center"][0], e["center"][1]] * 2
    return int(round((r[0] + r[2]) / 2)), int(round((r[1] + r[3]) / 2))


class ViewerWindowTest(unittest.TestCase):
    def test_camera_and_selection_events(self):
        entries = journal("--key", "marks")
        fit = centre(find(entries, "button", "Fit"))
        points = [centre(e) for e in entries if e.get("kind") == "circle" and "fill" in e]
        self.assertEqual(len(points), 3)
        f = Fixture("viewer", STATE, "--key", "marks")
        f.wait_for(lambda f: f.state.get("camera") == "1 0 0")
        f.focus()
        x, y = points[1]
        xdo("mousemove", x, y + 60, "click", 4)  # one notch up, beside the point
        f.wait_for(lambda f: f.state.get("camera", "").startswith("1.1 "))
        xdo("mousemove", *fit, "click", 1)
        f.wait_for(lambda f: f.state.get("camera") == "1 0 0")
        # A Ctrl-drag pans; a plain drag would not.
        xdo("mousemove", x + 100, y + 100, "keydown", "ctrl", "mousedown", 1)
        for step in range(1, 6):
            xdo("mousemove", x + 100 + 8 * step, y + 100 + 4 * step)
            f.settle()
        xdo("mouseup", 1, "keyup", "ctrl")
        f.wait_for(lambda f: f.state.get("camera", "1 0 0") != "1 0 0" and not f.state["camera"].endswith(" 0 0"))
        xdo("mousemove", *fit, "click", 1)
        f.wait_for(lambda f: f.state.get("camera") == "1 0 0")
        # The second point, twice: selected, then deselected, each heard by the subscriber.
        xdo("mousemove", *points[1], "click", 1)
        f.wait_for(lambda f: f.state.get("event", "").startswith("select "))
        self.assertRegex(f.state["event"], r"^select pt-\d+ marks$")
        target = f.state["event"].split()[1]
        f.settle()
        xdo("click", 1)
        f.wait_for(lambda f: f.state.get("event") == f"deselect {target} marks")
        self.assertEqual(f.close_by_window_manager(), 0)

    def test_bar_in_the_strip(self):
        closed = journal("--key", "lab:temp")
        shown = journal("--key", "lab:temp", "--controls")
        controls = centre(find(closed, "button", "Controls"))
        geometry = find(shown, "combo", "##geometry")
        self.assertEqual(geometry["value"], "Line")
        # The open list hangs below the control, 18 points an entry after a 6-point gap: Point, Line, Bar, ...
        bar = (centre(geometry)[0], int(geometry["rect"][3] + 6 + 18 * 2 + 9))
        f = Fixture("viewer", STATE, "--key", "lab:temp")
        f.wait_for(lambda f: "camera" in f.state)
        f.focus()
        xdo("mousemove", *controls, "click", 1)
        f.wait_for(lambda f: f.state.get("strip") == "Line inactive")
        xdo("mousemove", *centre(geometry), "click", 1)
        f.settle()
        xdo("mousemove", *bar, "click", 1)
        f.wait_for(lambda f: f.state.get("strip") == "Bar active")
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
