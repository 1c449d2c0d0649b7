#!/usr/bin/python3
# The fixture's metrics plotter in headless frames: N snapshots (i, 2i) show the newest counts,
# and the history keeps its newest 100.  Usage: plotter_fixture_test.py FIXTURE
import json, subprocess, sys, unittest

FIXTURE = sys.argv[1]


def labels(n):
    out = subprocess.run([FIXTURE, "--frames", "2", "plotter", str(n)], capture_output=True, text=True, check=True).stdout
    return [e["text"] for e in map(json.loads, out.splitlines()) if e.get("kind") in ("text", "label")]


class PlotterFixtureTest(unittest.TestCase):
    def test_newest_counts_and_capacity(self):
        for n, nodes, edges, samples in [(3, "3", "6", "3"), (150, "150", "300", "100")]:
            shown = labels(n)
            for name, value in [("Nodes:", nodes), ("Edges:", edges), ("Samples:", samples)]:
                self.assertIn(name, shown, n)
                self.assertEqual(shown[shown.index(name) + 1], value, (n, name))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
