#!/usr/bin/python3
# The timeline export read back by python's csv module, and the traffic view with and without
# edge metrics, through the built fixture's headless frames.
# Usage: dashboards_views_test.py FIXTURE DATA_DIR
import csv, json, os, stat, subprocess, sys, tempfile, unittest

FIXTURE, DATA = sys.argv[1], sys.argv[2]


def private_env(root):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(root, "home"), "XDG_DATA_HOME": os.path.join(root, "data"),
           "XDG_CONFIG_HOME": os.path.join(root, "config"), "XDG_RUNTIME_DIR": os.path.join(root, "run")}
    for k in ("HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    return env


def journal(*args):
    with tempfile.TemporaryDirectory() as root:
        out = subprocess.run([FIXTURE, "--frames", "3", *args], capture_output=True, text=True, check=True,
                             env=private_env(root)).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def texts(entries):
    return [e["text"] for e in entries if e["kind"] in ("label", "text")]


class TimelineExportTest(unittest.TestCase):
    def test_csv_reads_back_with_quotes_commas_and_line_feeds(self):
        with tempfile.TemporaryDirectory() as root:
            env = private_env(root)
            subprocess.run([FIXTURE, "timeline", os.path.join(DATA, "timeline.json"), "--export"], check=True, env=env)
            exports = os.path.join(root, "data", "orvane", "exports")
            self.assertEqual(stat.S_IMODE(os.stat(exports).st_mode), 0o700)
            self.assertEqual(os.listdir(exports), ["timeline_events.csv"])
            with open(os.path.join(exports, "timeline_events.csv"), newline="") as f:
                rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["id", "from", "to", "event_type", "timestamp", "duration_ms", "status", "payload_summary"])
        # In time order: 12:00:00 (given with a +02:00 offset), 12:00:01.250, 12:00:02.
        self.assertEqual([r[0] for r in rows[1:]], ["e1", "e2", "e3"])
        self.assertEqual(rows[1], ["e1", "api", "db", "query", "2024-05-01T12:00:00+00:00", "", "InProgress", ""])
        self.assertEqual(rows[2], ["e2", "db", "api", "reply", "2024-05-01T12:00:01.250+00:00", "12.5", "Success", 'rows, "3"'])
        self.assertEqual(rows[3][5:], ["100", "Timeout", "line one\nline two"])

    def test_filtered_export_and_the_window_view(self):
        with tempfile.TemporaryDirectory() as root:
            env = private_env(root)
            subprocess.run([FIXTURE, "timeline", os.path.join(DATA, "timeline.json"), "--export", "--veltan", "web"],
                           check=True, env=env)
            with open(os.path.join(root, "data", "orvane", "exports", "timeline_events.csv"), newline="") as f:
                self.assertEqual([r[0] for r in csv.reader(f)], ["id", "e3"])
        t = texts(journal("timeline", os.path.join(DATA, "timeline.json")))
        self.assertIn("Events: 3/3", t)
        for lane in ("api", "cache", "db", "web"):
            self.assertIn(lane, t)


class TrafficViewTest(unittest.TestCase):
    def test_edges_with_metrics_show_their_figures(self):
        e = journal("traffic", os.path.join(DATA, "traffic_metrics.json"), "--select", "api", "db", "--color", "latency")
        t = texts(e)
        for want in ("Flows: 2", "Flow Metrics", "200 requests", "12.35 ms", "1.50%"):
            self.assertIn(want, t)
        self.assertIn("no data", t)  # edges carry no volume
        paths = [x for x in e if x["kind"] == "path"]
        self.assertEqual(len(paths), 2)
        self.assertEqual({p["width"] for p in paths}, {2})
        # Latency 12.345 ms and 150 ms: t = 0.123 and 1.
        self.assertEqual(paths[0]["stroke"], [31, 223, 64, 255])
        self.assertEqual(paths[1]["stroke"], [255, 0, 64, 255])

    def test_edges_without_metrics_read_no_data_in_grey(self):
        e = journal("traffic", os.path.join(DATA, "traffic_plain.json"), "--select", "api", "db", "--color", "errors")
        self.assertEqual(texts(e).count("no data"), 4)
        paths = [x for x in e if x["kind"] == "path"]
        self.assertEqual([p["stroke"] for p in paths], [[160, 160, 160, 255]] * 2)
        self.assertEqual({p["width"] for p in paths}, {2})
        grey = [x for x in e if x["kind"] == "label" and x["text"] == "no data"]
        self.assertTrue(all(x["color"] == [160, 160, 160, 255] for x in grey))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
