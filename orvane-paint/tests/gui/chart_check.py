#!/usr/bin/python3
# Runs the fixture's `chart FILE` headless on a service with game-scene channels and checks the
# last frame's journal: both forms, the combat grid, the tile map visited through its few tiles,
# the entity's trail and health bar, and the unreadable scene's label.
# Usage: chart_check.py FIXTURE DETAIL_JSON
import json, subprocess, sys, unittest

FIXTURE, DETAIL = sys.argv[1], sys.argv[2]


class GameSceneChartTest(unittest.TestCase):
    def test_chart_draws_every_game_scene_channel(self):
        out = subprocess.run([FIXTURE, "--frames", "3", "chart", DETAIL], capture_output=True, text=True,
                             check=True, timeout=120).stdout
        shapes = [json.loads(line) for line in out.splitlines() if line.strip()]
        texts = [s["text"] for s in shapes if s["kind"] == "text"]
        for t in ["tavern", "\U0001F4AC story", "Node: inn", "Turn 2", "A warm room.", "\u25CF Mara", "[friendly]",
                  "  1.", "Sit down", "\u2694\uFE0F fight", "\u2694\uFE0F Combat Grid", "\u25B2", "wolf",
                  "\U0001F3AE arena", "\u25C6", "me"]:
            self.assertIn(t, texts)
        self.assertTrue(any(t.startswith("\U0001F3AE bad (invalid scene: ") for t in texts), texts)

        fills = [s["fill"] for s in shapes if s["kind"] == "rect" and "fill" in s]
        # Two tiles of a 100000 x 100000 map: palette colours, the solid one outlined.
        self.assertEqual(fills.count([40, 50, 60, 255]), 1)
        self.assertEqual(fills.count([10, 20, 30, 255]), 1)
        outlines = [s for s in shapes if s["kind"] == "rect" and s.get("stroke") == [96, 96, 96, 255]]
        self.assertEqual(len(outlines), 1)
        # The player: body at 0.4, a red health bar (0.2), a trail at 0.5.
        self.assertIn([32, 72, 102, 102], fills)
        self.assertIn([220, 60, 60, 255], fills)
        trails = [s for s in shapes if s["kind"] == "segment" and s["stroke"] == [40, 90, 128, 128]]
        self.assertEqual(len(trails), 1)
        self.assertEqual(trails[0]["width"], 1.5)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
