#!/usr/bin/python3
# Drives orvane-desktop-fixture's device panel beside the service list under Xvfb with xdotool: a
# device dragged and released beside the cards is assigned to nobody, and released on a service
# card it is assigned once.  Usage: devices_window_test.py FIXTURE EVENTS_FILE
import json, os, subprocess, sys, unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
import orvane_fixture  # noqa: E402
from orvane_fixture import xdo  # noqa: E402

FIXTURE, EVENTS = sys.argv[1], sys.argv[2]


def card_centres():
    # The window lays its panels out as headless frames of the same size do.
    out = subprocess.run([FIXTURE, "--frames", "3", "devices", EVENTS], capture_output=True, text=True, check=True).stdout
    centres = {}
    for line in out.splitlines():
        e = json.loads(line)
        if e.get("kind") == "card":
            x0, y0, x1, y1 = e["rect"]
            centres[e["id"]] = (int((x0 + x1) / 2), int((y0 + y1) / 2))
    return centres


class Fixture(orvane_fixture.Fixture):
    """The shared driver; moves go to the fixture's window, each seen in a frame of its own."""

    def __init__(self, *args):
        super().__init__(FIXTURE, *args)
        self.wid = self.window()

    def printed(self, since):
        """What the fixture printed from line `since` on, up to six frames after everything sent so far
        (a drop is applied in the frame after the release)."""
        self.settle()
        self.settle()
        return self.seen[since:]

    def move(self, x, y):
        xdo("mousemove", "--window", self.wid, x, y)
        self.settle()

    def drag(self, start, end, steps=10):
        self.move(*start)
        xdo("mousedown", 1)
        self.settle()
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        xdo("mouseup", 1)


class DevicesWindowTest(unittest.TestCase):
    def test_a_device_is_assigned_only_when_released_on_a_card(self):
        cards = card_centres()
        device, alpha, beta = cards["device:gpu-0"], cards["veltan:v-alpha"], cards["veltan:v-beta"]
        f = Fixture("devices", EVENTS)
        try:
            f.settle()  # the first frames are up
            mark = len(f.seen)
            f.drag(device, (1300, 850))  # beside every card
            f.move(*alpha)               # then resting on a card, and clicking it
            xdo("click", 1)
            f.settle()
            self.assertEqual([l for l in f.printed(mark) if ": assign" in l], [])
            mark = len(f.seen)
            f.drag(device, beta)
            # The drop reaches the shared event handler, which hands it to both lists.
            f.wait_for(lambda f: sum(": assign" in l for l in f.seen[mark:]) >= 2)
            self.assertEqual(sorted(l for l in f.printed(mark) if ": assign" in l),
                             ["device list: assign gpu-0 v-beta", "service list: assign gpu-0 v-beta"])
        finally:
            f.end()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
