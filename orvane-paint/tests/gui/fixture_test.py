#!/usr/bin/python3
# Drives orvane-desktop-fixture's topology view under Xvfb with xdotool and checks what it
# prints and what ImageMagick sees on screen.  Usage: fixture_test.py FIXTURE TOPOLOGY_JSON
import os, sys, unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
import orvane_fixture  # noqa: E402
from orvane_fixture import close, pixel, xdo  # noqa: E402,F401  (the other window scripts import them from here)

FIXTURE, TOPOLOGY = sys.argv[1], sys.argv[2]
CENTRE = (700, 450)  # of the painting area: the central panel less its padding


class Fixture(orvane_fixture.Fixture):
    """The shared driver on the fixture named on the command line."""

    def __init__(self, *args, env=None):
        super().__init__(FIXTURE, *args, env=env)

    def screen(self, wx, wy):
        zoom = float(self.state.get("zoom", "1"))
        px, py = map(float, self.state.get("pan", "0 0").split())
        return int(round(CENTRE[0] + wx * zoom + px)), int(round(CENTRE[1] + wy * zoom + py))


class TopologyWindowTest(unittest.TestCase):
    def test_view_answers_the_pointer_and_keys(self):
        f = Fixture("topology", TOPOLOGY, "--interactive")
        f.wait_for(lambda f: f.state.get("nodes") == "2 edges 1")
        f.focus()
        # Discs in their health colours: a is healthy, b critical.
        self.assertTrue(close(pixel(*f.screen(-100, 0)), (40, 180, 40)), pixel(*f.screen(-100, 0)))
        self.assertTrue(close(pixel(*f.screen(100, 0)), (200, 40, 40)))
        # One wheel notch up: zoom x 1.05.
        xdo("mousemove", 700, 750, "click", 4)
        f.wait_for(lambda f: f.state.get("zoom", "").startswith("1.05"))
        # Click on b selects it.
        xdo("mousemove", *f.screen(100, 0), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "b")
        # Dragging empty space pans.
        x, y = 300, 750
        xdo("mousemove", x, y, "mousedown", 1)
        for dx in range(10, 70, 10):
            xdo("mousemove", x + dx, y)
            f.settle()
        xdo("mouseup", 1)
        f.wait_for(lambda f: float(f.state.get("pan", "0 0").split()[0]) > 30)
        f.settle()
        # A double-click on empty space creates a node there and selects it.
        sx, sy = f.screen(0, 200)
        xdo("mousemove", sx, sy, "click", "--repeat", 2, "--delay", 80, 1)
        f.wait_for(lambda f: f.state.get("nodes") == "3 edges 1" and f.state.get("selected") == "interactive-node-3")
        f.settle()
        # A slow drag from the new node to a connects them.
        ax, ay = f.screen(-100, 0)
        xdo("mousemove", sx, sy, "mousedown", 1)
        for i in range(1, 21):
            xdo("mousemove", int(sx + (ax - sx) * i / 20), int(sy + (ay - sy) * i / 20))
            f.settle()
        xdo("mouseup", 1)
        f.wait_for(lambda f: f.state.get("nodes") == "3 edges 2")
        # Delete over the view removes the selected node and its edge.
        xdo("mousemove", 700, 800, "key", "Delete")
        f.wait_for(lambda f: "key Delete" in f.seen and f.state.get("nodes") == "2 edges 1")
        self.assertEqual(f.close_by_window_manager(), 0)


class OverlayWindowTest(unittest.TestCase):
    def test_overlay_plays_its_stages_and_ends(self):
        f = Fixture("overlay")
        f.wait_for(lambda f: f.state.get("stage") == "SelfKnowledge", timeout=20)
        f.settle()
        self.assertTrue(close(pixel(5, 5), (20, 20, 25)), pixel(5, 5))
        # The open flower's golden centre, under the glow's faint layers.
        centre = pixel(700, 450)
        self.assertGreater(centre[0], 230)
        self.assertGreater(centre[1], 200)
        self.assertLess(centre[2], 160)
        f.wait_for(lambda f: "done transition=false" in f.seen, timeout=30)
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
