#!/usr/bin/python3
# Runs orvane-desktop-fixture's `metrics SOCKET` window under Xvfb against a coordination service
# played here on a Unix socket: its figures appear; when it stops answering, the frames go on,
# one WARN is logged for the whole failure streak, and the figures come back with the service.
# Usage: metrics_window_test.py FIXTURE
import json, os, queue, socket, subprocess, sys, tempfile, threading, time, unittest

FIXTURE = sys.argv[1]


def answer(cpu):
    return {"timestamp": "2026-12-16T06:00:00Z",
            "system": {"cpu_percent": cpu, "memory_used_mb": 1024, "memory_total_mb": 4096,
                       "memory_percent": 25.0, "uptime_seconds": 3600},
            "nerith_api": {"family_id": "fam", "active_veltans": 2, "graphs_available": 1,
                           "active_executions": 0}}


class Service:
    """Answers each request line with the current figures, or holds it unanswered while hung."""

    def __init__(self, path):
        self.hung, self.cpu, self.requests = False, 12.5, 0
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            conn, _ = self.sock.accept()
            line = conn.makefile().readline()
            self.requests += 1
            if self.hung:
                self.held.append(conn)  # never answered
                continue
            req = json.loads(line)
            reply = {"jsonrpc": "2.0", "id": req["id"], "result": answer(self.cpu)}
            conn.sendall((json.dumps(reply) + "\n").encode())
            conn.close()


class MetricsWindow(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "nerith.sock")
        self.service = Service(path)
        self.err = open(os.path.join(self.dir.name, "err"), "w+")
        self.fixture = subprocess.Popen([FIXTURE, "metrics", path, "--log", "warn"], stdout=subprocess.PIPE,
                                        stderr=self.err, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def tearDown(self):
        self.fixture.kill()
        self.fixture.wait()
        self.fixture.stdout.close()
        self.err.close()
        self.dir.cleanup()

    def _read(self):
        for line in self.fixture.stdout:
            self.lines.put(line.strip())

    def wait_for(self, text, timeout=30):
        end, seen = time.time() + timeout, []
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            seen.append(line)
            if line.startswith(text):
                return seen
        raise AssertionError(f"no {text!r} in {seen[-10:]}")

    def warnings(self):
        self.err.flush()
        with open(self.err.name) as f:
            return [l for l in f if "Failed to fetch metrics data" in l]

    def test_figures_then_a_hung_service_then_figures_again(self):
        self.wait_for("metrics cpu 12.5")
        self.service.hung = True
        self.service.cpu = 42.0
        # About 20 s hung: the 5 s poll times out after 2 s, then retries at 5, 10 and 20 s.
        seen = self.wait_for("failures 2", timeout=60)
        seconds = [int(l.split()[1]) for l in seen if l.startswith("second ")]
        self.assertGreaterEqual(len(seconds), 5, "the frames stopped while the service was hung")
        self.assertEqual(len(self.warnings()), 1, self.warnings())
        self.service.hung = False
        self.wait_for("metrics cpu 42.0", timeout=90)
        self.assertEqual(len(self.warnings()), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
