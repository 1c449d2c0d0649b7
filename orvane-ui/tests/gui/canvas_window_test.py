#!/usr/bin/python3
# Drives orvane-desktop-fixture's graph canvas under Xvfb with xdotool: a node dragged on the
# grid, a Ctrl-drag that connects two nodes, a rubber band, and Delete that acts only while the
# canvas has the pointer or the focus and no text field types.
# Usage: canvas_window_test.py FIXTURE PAINT_GUI_DIR (where the shared fixture driver lives)
import sys, unittest

sys.path.insert(0, sys.argv[2])
from fixture_test import Fixture, xdo  # noqa: E402
CENTRE = (550, 450)  # the canvas centre: the window less the 300-point panel on the right
FIELD, PANEL = (1150, 18), (1250, 600)


def at(gx, gy):
    return CENTRE[0] + gx, CENTRE[1] + gy


def slow_drag(f, a, b, steps=12):
    """A drag whose every step the canvas sees in a frame of its own."""
    xdo("mousemove", *a, "mousedown", 1)
    for i in range(1, steps + 1):
        xdo("mousemove", int(a[0] + (b[0] - a[0]) * i / steps), int(a[1] + (b[1] - a[1]) * i / steps))
        f.settle()
    xdo("mouseup", 1)


class CanvasWindowTest(unittest.TestCase):
    def test_pointer_and_keys_edit_the_graph(self):
        f = Fixture("canvas")
        f.wait_for(lambda f: f.state.get("nodes") == "4 edges 0" and f.state.get("selected") == "-")
        f.focus()
        # A click selects c; dragging it by its right part moves it 100 to the left on the grid.
        xdo("mousemove", *at(0, 200), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "c")
        slow_drag(f, at(40, 200), at(-62, 205))
        f.settle()
        # c now sits at (-100, 200): a click right of its old centre hits nothing, one at the new place hits it.
        xdo("mousemove", *at(45, 200), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "-")
        xdo("mousemove", *at(-100, 200), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "c")
        xdo("mousemove", *at(100, 300), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "-")
        # Ctrl-drag from a to b connects them; a release on empty canvas connects nothing.
        xdo("keydown", "ctrl")
        slow_drag(f, at(0, 0), at(200, 0))
        f.wait_for(lambda f: f.state.get("nodes") == "4 edges 1")
        slow_drag(f, at(0, 0), at(100, 100))
        xdo("keyup", "ctrl")
        f.settle()
        self.assertEqual(f.state.get("nodes"), "4 edges 1")
        # A band over a and b selects both.
        slow_drag(f, at(-90, -60), at(290, 60))
        f.wait_for(lambda f: f.state.get("selected") == "a,b")
        # Delete while the text field types, the pointer over the canvas: nothing goes.
        xdo("mousemove", *FIELD, "click", 1)
        f.settle()
        xdo("mousemove", *at(100, 300), "key", "Delete")
        f.wait_for(lambda f: "key Delete" in f.seen)
        # Delete with the pointer over the panel after a press there: nothing goes either.
        xdo("mousemove", *PANEL, "click", 1)
        f.settle()
        f.seen.clear()
        xdo("key", "Delete")
        f.wait_for(lambda f: "key Delete" in f.seen)
        f.settle()
        self.assertEqual(f.state.get("nodes"), "4 edges 1")
        self.assertEqual(f.state.get("selected"), "a,b")
        # Over the canvas, Delete removes a and b with their edge.
        xdo("mousemove", *at(100, 300), "key", "Delete")
        f.wait_for(lambda f: f.state.get("nodes") == "2 edges 0" and f.state.get("selected") == "-")
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
