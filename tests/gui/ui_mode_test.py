#!/usr/bin/python3
# `orvane ui` under the caller's X server: the window's title, size and minimum, its first
# frames, the status file, a scenario file, the awakening and tutorial switches, a coordination
# service that accepts and never answers, and the end by window close and by SIGTERM; without a
# display the mode fails with status 1.
# Usage: ui_mode_test.py ORVANE_BINARY
import json, os, signal, socket, subprocess, sys, tempfile, threading, time, unittest

from Xlib import X, display as xdisplay, protocol

BINARY = sys.argv[1]
TITLE = "🌸 Orvane - Universal Representation System"
GRACEFUL = "🌸 Orvane shutdown gracefully"

SCENARIO = {
    "name": "demo", "description": "three services", "version": "1.0", "mode": "clinical",
    "ui_config": {"theme": "dark", "layout": "standard", "awakening_enabled": False, "initial_zoom": "2.5"},
    "ecosystem": {"veltans": [
        {"id": i, "name": i, "type": "t", "family": "f", "status": "s", "health": 90, "confidence": 7,
         "position": [k * 50.0, 20.0]} for k, i in enumerate(["a", "b", "c"])]},
    "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "c"}],
}


class HungService:
    """Accepts every connection and never answers."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.held, self.accepted = [], threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)
            self.accepted.set()


class UiMode(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        for sub in ["home", "run", "data", "config"]:
            os.makedirs(os.path.join(d, sub), mode=0o700)
        self.status = os.path.join(d, "status.json")
        self.env = {"PATH": os.environ["PATH"], "DISPLAY": os.environ.get("DISPLAY", ""),
                    "LIBGL_ALWAYS_SOFTWARE": "1", "HOME": os.path.join(d, "home"),
                    "XDG_RUNTIME_DIR": os.path.join(d, "run"), "XDG_DATA_HOME": os.path.join(d, "data"),
                    "XDG_CONFIG_HOME": os.path.join(d, "config"),
                    "ORVANE_STATUS_FILE": self.status, "ORVANE_NO_FALLBACK": "true", "FAMILY_ID": "uitest"}
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()

    def start(self, *args, **env):
        self.err = open(os.path.join(self.dir.name, "err"), "w+")
        self.proc = subprocess.Popen([BINARY, "--log-level", "info", "ui", "--no-audio", *args],
                                     env={**self.env, **env}, stdout=self.err, stderr=subprocess.STDOUT)
        wid = self.wait_window()
        # The application is built in the first frame, once the window's loop runs.
        self.wait_log("📊 Writing initial status file")
        return wid

    def log(self):
        self.err.flush()
        with open(self.err.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_window(self, timeout=90):
        end = time.time() + timeout
        while time.time() < end:
            self.assertIsNone(self.proc.poll(), self.log()[-3000:])
            out = subprocess.run(["xdotool", "search", "--name", "Universal Representation System"],
                                 capture_output=True, text=True).stdout.split()
            if out:
                return int(out[0])
            time.sleep(0.2)
        self.fail("no window: " + self.log()[-3000:])

    def wait_log(self, text, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.log():
                return
            time.sleep(0.2)
        self.fail(f"no {text!r} in the log: " + self.log()[-3000:])

    def end_by(self, how, wid):
        if how == "close":
            dpy = xdisplay.Display()
            win = dpy.create_resource_object("window", wid)
            ev = protocol.event.ClientMessage(window=win, client_type=dpy.intern_atom("WM_PROTOCOLS"),
                                              data=(32, [dpy.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
            win.send_event(ev)
            dpy.flush()
        else:
            self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.log()[-6000:])
        self.assertIn(GRACEFUL, self.log())

    def test_window_geometry_status_file_and_close(self):
        wid = self.start()
        info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
        self.assertIn("Width: 1400", info)
        self.assertIn("Height: 900", info)
        name = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_NAME"], capture_output=True, text=True).stdout
        self.assertIn(TITLE, name)
        hints = subprocess.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        self.assertIn("minimum size: 800 by 600", hints)
        self.wait_log("📊 Writing initial status file")
        health = subprocess.run(["jq", "-r", ".health", self.status], capture_output=True, text=True).stdout.strip()
        self.assertEqual(health, "healthy")
        tested = subprocess.run(["jq", "-c", "[.modalities[] | .tested] | length", self.status],
                                capture_output=True, text=True)
        self.assertEqual(tested.stdout.strip(), "6", tested.stderr + open(self.status).read())
        # The first frames are drawn: the screenshot is not one flat colour.
        shot = os.path.join(self.dir.name, "shot.png")
        time.sleep(1)
        subprocess.run(["import", "-window", str(wid), shot], check=True, timeout=60)
        colours = subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True).stdout
        self.assertGreater(int(colours or "0"), 2)
        self.end_by("close", wid)

    def test_scenario_file_and_sigterm(self):
        path = os.path.join(self.dir.name, "scenario.json")
        with open(path, "w") as f:
            json.dump(SCENARIO, f)
        wid = self.start("--scenario", path)
        self.wait_log("✅ Scenario loaded: 3 nodes, 2 edges")
        self.wait_log("🎛️  Applying scenario mode 'clinical' (9 commands)")
        self.end_by("sigterm", wid)

    def test_awakening_and_showcase_switches(self):
        wid = self.start(AWAKENING_ENABLED="true", SHOWCASE_MODE="true")
        self.wait_log("🌸 Starting visual awakening experience")
        self.wait_log("📚 Tutorial mode: Using demonstration data")
        self.end_by("sigterm", wid)

    def test_hung_coordination_service_does_not_hold_the_window(self):
        service = HungService(os.path.join(self.dir.name, "run", "quenmar-nerith-api-uitest.sock"))
        wid = self.start()
        self.assertTrue(service.accepted.wait(60), self.log()[-3000:])
        # The service still holds the search, yet the window answers.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", str(wid)], capture_output=True, text=True,
                                  timeout=30)
        self.assertEqual(geometry.returncode, 0)
        self.end_by("sigterm", wid)

    def test_without_a_display_the_mode_fails(self):
        env = dict(self.env)
        del env["DISPLAY"]
        out = subprocess.run([BINARY, "ui", "--no-audio"], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 1, out.stderr[-2000:])
        self.assertIn('Wyvell("Failed to create window: no display available")', out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
