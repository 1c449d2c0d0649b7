#!/usr/bin/python3
# Drives orvane-desktop-fixture's device and niche window under Xvfb against a fake coordination
# service: the listing arrives and the line turns green, a click moves to the veltan tab, the
# service goes away and the window reads degraded in yellow while keeping its list, and it comes
# back; against a fake orchestration runtime, the device tab lists its devices, the designer its
# templates, and a pushed event adds a device.  Usage: ecosystem_window_test.py FIXTURE PAINT_GUI_DIR
import json, os, subprocess, sys, tempfile, time, unittest

FIXTURE = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from fixture_test import Fixture, close, xdo  # noqa: E402
from line_service import LineService  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_runtime import FakeRuntime  # noqa: E402

DEVICES = [{"id": f"d{i}", "name": f"gpu-{i}", "device_type": "GPU", "status": "Online", "resource_usage": 0.3 * i,
            "assigned_to": None, "metadata": {}} for i in (1, 2)]
TEMPLATES = [{"id": "t1", "name": "Studio", "description": "render farm", "required_veltans": ["render"],
              "optional_veltans": [], "metadata": {}}]

VELTANS = [{"id": "v-a", "veltan_type": "render", "socket_path": "/run/a.sock", "health": "healthy",
            "capabilities": ["render"]},
           {"id": "v-b", "veltan_type": "storage", "socket_path": "/run/b.sock", "health": "critical",
            "capabilities": ["storage"]}]


class Service(LineService):
    """Answers "veltan.list" with VELTANS; while `away` is set it hangs up on every request."""

    def __init__(self, path):
        self.away = False
        super().__init__(path, self._reply)

    def _reply(self, req):
        if self.away:
            return None
        result = {"veltans": VELTANS} if req["method"] == "veltan.list" else {}
        return {"jsonrpc": "2.0", "id": req["id"], "result": result}


def crop(rect):
    x0, y0, x1, y1 = (int(v) for v in rect)
    with tempfile.NamedTemporaryFile(suffix=".rgb") as f:
        subprocess.run(["import", "-window", "root", "-depth", "8", "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}",
                        f"rgb:{f.name}"], check=True)
        data = f.read()
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


def inked(rect, colour):
    # Some of the line's glyph pixels in the colour (anti-aliased edges are not).
    return sum(close(p, colour, 40) for p in crop(rect)) >= 10


class EcosystemWindowTest(unittest.TestCase):
    def test_listing_tabs_loss_and_return(self):
        tmp = tempfile.mkdtemp()
        sock = os.path.join(tmp, "nerith.sock")
        service = Service(sock)
        # Where the status line and the tabs are, from the same layout drawn without a window.
        journal = subprocess.run([FIXTURE, "--frames", "3", "ecosystem", "--socket", sock], capture_output=True,
                                 text=True, check=True).stdout
        entries = [json.loads(l) for l in journal.splitlines() if l.startswith("{")]
        tabs = {e["text"]: e["rect"] for e in entries if e.get("kind") == "selectable"}
        status = next(e["rect"] for e in entries if e.get("kind") == "label" and e["text"].startswith(("✓", "✗", "⚠")))
        veltans_tab = tabs["🌸 Veltans"]
        # The line's first 120 points hold text whichever state it reads.
        line = [status[0], status[1], status[0] + 120, status[3]]

        f = Fixture("ecosystem", "--socket", sock)
        try:
            f.wait_for(lambda f: f.state.get("quenmar") == "connected 2", timeout=60)
            f.focus()
            self.assertTrue(inked(line, (0, 255, 0)), "the connected line is green")
            self.assertEqual(f.state.get("tab"), "Devices")
            xdo("mousemove", int((veltans_tab[0] + veltans_tab[2]) / 2), int((veltans_tab[1] + veltans_tab[3]) / 2))
            f.settle()
            xdo("click", 1)
            f.wait_for(lambda f: f.state.get("tab") == "Veltans")

            service.away = True
            f.wait_for(lambda f: f.state.get("quenmar") == "degraded 2", timeout=60)
            f.settle()
            self.assertTrue(inked(line, (255, 255, 0)), "the degraded line is yellow")
            self.assertFalse(inked(line, (0, 255, 0)))

            service.away = False
            f.wait_for(lambda f: f.state.get("quenmar") == "connected 2", timeout=90)
            self.assertEqual(f.state.get("tab"), "Veltans")
            self.assertEqual(f.close_by_window_manager(), 0)
        finally:
            if f.proc.poll() is None:
                f.proc.terminate()
                f.proc.wait(timeout=30)

    def test_runtime_devices_templates_and_pushed_events(self):
        tmp = tempfile.mkdtemp()
        service = Service(os.path.join(tmp, "nerith.sock"))
        runtime = FakeRuntime(DEVICES, TEMPLATES)
        f = Fixture("ecosystem", "--socket", os.path.join(tmp, "nerith.sock"), "--runtime", runtime.endpoint)
        try:
            f.wait_for(lambda f: f.state.get("devices") == "d1,d2" and f.state.get("templates") == "t1", timeout=60)
            self.assertEqual(f.state.get("tab"), "Devices")
            self.assertTrue(runtime.wait_subscribed(60), "the window subscribes to the runtime's events")
            runtime.push({"DeviceAdded": {"device": dict(DEVICES[0], id="d3", name="gpu-3", status="Busy")}})
            f.wait_for(lambda f: f.state.get("devices") == "d1,d2,d3", timeout=60)
            if os.environ.get("ORVANE_SHOT"):
                subprocess.run(["import", "-window", "root", os.environ["ORVANE_SHOT"]], check=True)
            methods = {r["method"] for r in runtime.requests}
            self.assertLessEqual({"device.list", "niche.templates", "events.subscribe"}, methods)
            self.assertEqual(f.close_by_window_manager(), 0)
        finally:
            if f.proc.poll() is None:
                f.proc.terminate()
                f.proc.wait(timeout=30)
        del service


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
