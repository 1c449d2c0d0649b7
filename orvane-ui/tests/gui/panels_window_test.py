#!/usr/bin/python3
# Drives orvane-desktop-fixture's registry panels in a window under Xvfb against a fake coordination
# service on the provider's socket name: the figures arrive, a hang shows the error while the
# window keeps drawing, and the figures return.  Usage: panels_window_test.py FIXTURE SCENARIO
import os, sys, tempfile, threading, unittest

from line_service import LineService

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
import orvane_fixture  # noqa: E402

FIXTURE, SCENARIO = sys.argv[1], sys.argv[2]

PROPRIOCEPTION = {"timestamp": "2026-01-01T00:00:00Z", "family_id": "kez0",
                  "health": {"percentage": 87.5, "status": "healthy"}, "confidence": 91.0,
                  "sensory": {"active_sockets": 7, "last_scan": "2026-01-01T00:00:00Z"},
                  "self_awareness": {"knows_about": 5, "can_coordinate": True, "has_security": True,
                                     "has_discovery": False, "has_compute": False},
                  "motor": {"can_deploy": False, "can_execute_graphs": True, "can_coordinate_veltans": False},
                  "afferent_channels": [], "efferent_channels": []}


def metrics(cpu):
    return {"timestamp": "t", "system": {"cpu_percent": cpu, "memory_used_mb": 512, "memory_total_mb": 2048,
                                         "memory_percent": 25.0, "uptime_seconds": 60},
            "nerith_api": {"family_id": "kez0", "active_veltans": 4, "graphs_available": 2, "active_executions": 0}}


class Service(LineService):
    """Answers each request line by its method; while hung it holds each request unanswered until
    `answer_again`, then hangs up on it."""

    def __init__(self, path):
        self.cpu, self.answering = 12.5, threading.Event()
        self.answering.set()
        super().__init__(path, self._reply)

    def hang(self):
        self.answering.clear()

    def answer_again(self, cpu):
        self.cpu = cpu
        self.answering.set()

    def _reply(self, req):
        if not self.answering.is_set():
            self.answering.wait()
            return None
        result = metrics(self.cpu) if req["method"] == "nerith_api.get_metrics" else PROPRIOCEPTION
        return {"jsonrpc": "2.0", "id": req["id"], "result": result}


class Fixture(orvane_fixture.Fixture):
    """The shared driver; "panel N TEXT" lines are kept per panel, the newest text of each."""

    def __init__(self, *args, env):
        self.panels = {}
        super().__init__(FIXTURE, *args, env=env)

    def _take(self, line):
        words = line.split(" ", 2)
        if len(words) == 3 and words[0] == "panel":
            self.panels[words[1]] = words[2]
        super()._take(line)


class PanelsWindowTest(unittest.TestCase):
    def test_figures_hang_and_return(self):
        runtime = tempfile.mkdtemp()
        os.chmod(runtime, 0o700)
        service = Service(os.path.join(runtime, "quenmar-nerith-api-kez0.sock"))
        f = Fixture("panels", SCENARIO, env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        try:
            f.window()  # the window is up
            f.wait_for(lambda f: f.panels.get("0", "").startswith("figures cpu=12.5 family=kez0")
                       and f.panels.get("1", "").startswith("figures health=87.5"))
            service.hang()
            f.wait_for(lambda f: "error=API error:" in f.panels.get("0", ""))
            self.assertTrue(f.panels["0"].startswith("figures cpu=12.5"), f.panels)  # the last figures stay
            service.answer_again(33.0)
            f.wait_for(lambda f: f.panels.get("0", "") == "figures cpu=33.0 family=kez0")
        finally:
            f.end()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
