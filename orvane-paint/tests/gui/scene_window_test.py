#!/usr/bin/python3
# Drives orvane-desktop-fixture's scene command under Xvfb with xdotool: hover and click answer
# from the hit map, a mirrored rectangle included.  Usage: scene_window_test.py FIXTURE SCENE_JSON
import sys, unittest

import fixture_test
from fixture_test import Fixture, close, pixel, xdo

SCENE = sys.argv[2]
ORIGIN = (8, 8)  # the central panel's padding


def at(x, y):
    return ORIGIN[0] + x, ORIGIN[1] + y


class SceneWindowTest(unittest.TestCase):
    def test_hover_and_click_follow_the_hit_map(self):
        f = Fixture("scene", SCENE)
        f.wait_for(lambda f: f.state.get("hover") == "-")  # the first frame is up
        f.focus()
        self.assertTrue(close(pixel(*at(550, 150)), (229, 51, 76)), pixel(*at(550, 150)))
        cases = [((70, 50), "plain box 0"), ((550, 150), "mirrored flipped 3"), ((300, 50), "plain dot 2"),
                 ((700, 500), "-")]
        for (x, y), hover in cases:
            xdo("mousemove", *at(x, y))
            f.wait_for(lambda f: f.state.get("hover") == hover)
        xdo("mousemove", *at(560, 120), "click", 1)
        f.wait_for(lambda f: f.state.get("click") == "mirrored flipped 3")
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
