#!/usr/bin/python3
# Drives orvane-desktop-fixture's niche designer under Xvfb with xdotool: veltan chips dragged onto
# the slots assign them, the deploy button turns from grey to green by screenshot, and a click on
# it deploys a niche.  Usage: niche_window_test.py FIXTURE NICHE_FILE PAINT_GUI_DIR
import json, subprocess, sys, unittest

FIXTURE, NICHE = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from fixture_test import Fixture, close, pixel, xdo  # noqa: E402


def layout(*args):
    # The window lays its panels out as headless frames of the same size do.
    out = subprocess.run([FIXTURE, "--frames", "3", "niche", NICHE, *args], capture_output=True, text=True,
                         check=True).stdout
    rects = {}
    for line in out.splitlines():
        e = json.loads(line)
        key = {"veltan_chip": e.get("id"), "niche_slot": e.get("capability"), "niche_deploy": "deploy"}.get(e.get("kind"))
        if key:
            rects[key] = e["rect"]
    return rects


def centre(r):
    return int((r[0] + r[2]) / 2), int((r[1] + r[3]) / 2)


def button_fill(r):
    # Inside the button, left of its label.
    return pixel(int(r[0]) + 5, int((r[1] + r[3]) / 2))


class NicheWindowTest(unittest.TestCase):
    def test_drags_assign_and_deploy_when_complete(self):
        empty = layout("--select", "t-render")
        full = layout("--select", "t-render", "--assign", "compute=v-c,storage=v-s")
        f = Fixture("niche", NICHE, "--select", "t-render")
        try:
            f.wait_for(lambda f: f.state.get("validation", "").startswith("✖ Missing required capabilities"))
            f.focus()
            self.assertTrue(close(button_fill(empty["deploy"]), (60, 60, 60), 8), button_fill(empty["deploy"]))

            def drag(chip, slot):
                (sx, sy), (ex, ey) = centre(empty[chip]), centre(empty[slot])
                xdo("mousemove", sx, sy)
                f.settle()
                xdo("mousedown", 1)
                f.settle()
                for i in range(1, 11):
                    xdo("mousemove", sx + (ex - sx) * i // 10, sy + (ey - sy) * i // 10)
                    f.settle()
                f.settle()
                xdo("mouseup", 1)

            drag("v-c", "storage")  # Cruncher offers no storage: refused
            drag("v-c", "compute")
            f.wait_for(lambda f: "assigned compute v-c" in f.seen)
            drag("v-s", "storage")
            f.wait_for(lambda f: f.state.get("validation") == "✓ All requirements met")
            self.assertNotIn("assigned storage v-c", f.seen)
            f.settle()
            self.assertTrue(close(button_fill(full["deploy"]), (0, 120, 0), 8), button_fill(full["deploy"]))
            xdo("mousemove", *centre(full["deploy"]))
            f.settle()
            xdo("click", 1)
            line = f.wait_for(lambda f: any(l.startswith("deployed niche-") for l in f.seen))
            self.assertRegex(line, r"^deployed niche-[0-9a-f-]{36}$")
        finally:
            f.proc.terminate()
            f.proc.wait(timeout=30)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
