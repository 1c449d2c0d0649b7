#!/usr/bin/python3
# Drives orvane-desktop-fixture's editor command under Xvfb with xdotool and reads the editor
# canvas's colours from screenshots: node fills by state and selection, edge colours by
# dependency kind, a click selecting, a drag on empty canvas panning.
# Usage: editor_window_test.py FIXTURE PAINT_GUI_DIR (where the shared fixture driver lives)
import sys, unittest

sys.path.insert(0, sys.argv[2])
import fixture_test  # noqa: E402
from fixture_test import Fixture, close, pixel, xdo  # noqa: E402

ORIGIN = (8, 8)  # the canvas's corner: the central panel's padding


def at(x, y, pan=(0, 0)):
    return int(ORIGIN[0] + x + pan[0]), int(ORIGIN[1] + y + pan[1])


def brightest(points):
    return max((pixel(*p) for p in points), key=sum)


class EditorWindowTest(unittest.TestCase):
    def test_canvas_colours_selection_and_pan(self):
        f = Fixture("editor")
        f.wait_for(lambda f: "stats" in f.state and f.state.get("selected") == "-")
        self.assertEqual(f.state["stats"], "4 4 3 false")
        f.focus()
        # Inside the boxes, clear of the labels: a Completed, b Running, c Pending, d Failed (x 0.6).
        fills = {(60, 190): (0, 153, 0), (260, 90): (0, 77, 153), (260, 290): (77, 77, 77), (460, 190): (153, 0, 0)}
        for (x, y), colour in fills.items():
            self.assertTrue(close(pixel(*at(x, y)), colour, 6), (x, y, pixel(*at(x, y))))
        # Edge midpoints: a-b of the first kind light grey, a-c of the second blue, c-d conditional orange.
        near = lambda x, y: [at(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
        self.assertTrue(close(brightest(near(200, 150)), (200, 200, 200), 30), brightest(near(200, 150)))
        self.assertTrue(close(brightest(near(200, 250)), (0, 0, 255), 40), brightest(near(200, 250)))
        self.assertTrue(close(brightest(near(400, 250)), (255, 165, 0), 40), brightest(near(400, 250)))

        xdo("mousemove", *at(70, 200), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "a")
        f.settle()
        self.assertTrue(close(pixel(*at(60, 190)), (0, 204, 0), 6), pixel(*at(60, 190)))

        xdo("mousemove", *at(900, 600))
        xdo("mousedown", 1)
        for i in range(1, 6):
            xdo("mousemove", *at(900 + 10 * i, 600 + 6 * i))
            f.settle()
        xdo("mouseup", 1)
        f.wait_for(lambda f: f.state.get("pan") == "50 30")
        f.settle()
        self.assertTrue(close(pixel(*at(60, 190, (50, 30))), (0, 204, 0), 6), pixel(*at(60, 190, (50, 30))))
        self.assertEqual(f.state.get("selected"), "a")
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
