#!/usr/bin/python3
# `orvane ui` under the caller's X server: the window's title, size and minimum, its first
# frames, the status file, a scenario file, the awakening and tutorial switches, the keys each
# changing their part of the window, the soundscape export read back by soxi, a coordination
# service that accepts and never answers, and the end by window close and by SIGTERM; without a
# display the mode fails with status 1.
# Widgets are found by the kit's journal of the same window in the fixture's headless frames.
# Usage: ui_mode_test.py ORVANE_BINARY DESKTOP_FIXTURE
import json, os, signal, socket, subprocess, sys, tempfile, threading, time, unittest

BINARY, FIXTURE = sys.argv[1], sys.argv[2]

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test-support", "python"))
from orvane_fixture import Shot, close_window, window_of, xdo  # noqa: E402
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
            self._take(conn)

    def _take(self, conn):
        self.held.append(conn)
        self.accepted.set()


class ProbeOnlyService(HungService):
    """Answers the probe that finds it ("nerith_api.get_proprioception"); accepts every other call
    and never answers it."""

    def __init__(self, path):
        self.metrics_calls, self.called = 0, threading.Condition()
        super().__init__(path)

    def wait_metrics_calls(self, n, timeout):
        with self.called:
            return self.called.wait_for(lambda: self.metrics_calls >= n, timeout)

    def _take(self, conn):
        threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        line = conn.makefile().readline()
        try:
            req = json.loads(line)
        except ValueError:
            return
        if req.get("method") == "nerith_api.get_proprioception":
            conn.sendall((json.dumps({"jsonrpc": "2.0", "id": req["id"], "result": {}}) + "\n").encode())
            conn.close()
            return
        self.held.append(conn)
        if req.get("method") == "nerith_api.get_metrics":
            with self.called:
                self.metrics_calls += 1
                self.called.notify_all()


W, H = 1400, 900


def union(rects):
    return (min(r[0] for r in rects), min(r[1] for r in rects), max(r[2] for r in rects), max(r[3] for r in rects))


class Layout:
    """Where the parts of the 1400 x 900 window sit: the kit's journal of the same window, without
    data as here, drawn in headless frames of that size."""

    def __init__(self, fixture):
        out = subprocess.run([fixture, "--frames", "3", "main_window", str(W), str(H), "--empty"], capture_output=True,
                             text=True, check=True, timeout=120).stdout
        self.entries = [json.loads(l) for l in out.splitlines() if l.startswith("{")]

    def rect(self, kind, **match):
        found = [e["rect"] for e in self.entries if e["kind"] == kind and all(e.get(k) == v for k, v in match.items())]
        assert len(found) == 1, (kind, match, found)
        return tuple(int(v) for v in found[0])

    def panel(self, prefix):
        found = [e["rect"] for e in self.entries if e["kind"] == "panel" and e["id"].startswith(prefix)]
        assert len(found) == 1, (prefix, found)
        return tuple(int(v) for v in found[0])


LAYOUT = Layout(FIXTURE)
# Over panels that draw the same in every frame (the system dashboard's figures and the refresh
# line move on their own).
CENTRAL_VIEW = LAYOUT.rect("topology_view")  # under the help window and the three floating windows
CONTROLS = LAYOUT.panel("controls_panel")
# The trust panel's strip and the system dashboard: the side panels share the width again when it goes.
RIGHT_OF_CENTRE = union([LAYOUT.panel("trust_dashboard"), LAYOUT.panel("system_dashboard")])
# The health legend's signal colours, from the panel's edge to the end of the longest name.
LEGEND = union([CONTROLS[:1] + LAYOUT.rect("label", text=t)[1:] for t in ("Healthy", "Warning", "Critical", "Unknown")])
CONTROLS_TOP = LAYOUT.rect("label", text="⚙️ Controls")  # the heading, in the font's size
EXPORT = LAYOUT.rect("button", text="💾 Export Soundscape to WAV")
AUDIO = LAYOUT.panel("audio_panel")
EXPORT_STATUS = (AUDIO[0], EXPORT[3], AUDIO[2], EXPORT[3] + 40)  # the line under the export button

# key → the region that must change, and the line the window logs for it (None: it logs none).
# The side panels share the window's width and the system panel's figures change every second,
# so no rectangle beside the central view stays unchanged: the regions that must change are checked.
KEYS = [
    ("F1", CENTRAL_VIEW, None),
    ("Escape", CENTRAL_VIEW, None),
    ("p", CENTRAL_VIEW, "Nerith Proprioception Panel "),
    ("p", CENTRAL_VIEW, "Nerith Proprioception Panel "),
    ("m", CENTRAL_VIEW, "Nerith Metrics Dashboard "),
    ("m", CENTRAL_VIEW, "Nerith Metrics Dashboard "),
    ("g", CENTRAL_VIEW, "Graph Builder "),
    ("g", CENTRAL_VIEW, "Graph Builder "),
    ("v", CENTRAL_VIEW, "Central view → "),
    ("ctrl+d", RIGHT_OF_CENTRE, None),
    # Each scheme after another one: Default, HighContrast, the three colour-vision schemes,
    # Dark, Light, then Default again.
    ("ctrl+2", LEGEND, None),
    ("ctrl+3", LEGEND, None),
    ("ctrl+4", LEGEND, None),
    ("ctrl+5", LEGEND, None),
    ("ctrl+6", LEGEND, None),
    ("ctrl+7", LEGEND, None),
    ("ctrl+1", LEGEND, None),
    ("ctrl+plus", CONTROLS_TOP, None),
]


def shot(wid):
    """The window's pixels."""
    s = Shot(wid)
    assert (s.width, s.height) == (W, H), (s.width, s.height)
    return s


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
        self.lines, self.logged = [], threading.Condition()
        self.proc = subprocess.Popen([BINARY, "--log-level", "info", "ui", "--no-audio", *args],
                                     env={**self.env, **env}, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, args=(self.proc.stdout,), daemon=True).start()
        wid = self.wait_window()
        # The first frame writes the status file; a later frame's rate on it says that the first
        # one was drawn and shown.
        self.wait_status(lambda ui: ui["window_open"] and ui["fps"] > 0)
        return wid

    def wait_status(self, pred, timeout=60):
        """The status file's `ui` record, once `pred` holds for it (the window rewrites the file at
        most once a second)."""
        end = time.time() + timeout
        while True:
            try:
                with open(self.status) as f:
                    status = json.load(f)  # replaced whole, so never read half-written
                if pred(status["ui"]):
                    return status
            except FileNotFoundError:
                status = None
            self.assertLess(time.time(), end, json.dumps(status and status["ui"]))
            self.assertIsNone(self.proc.poll(), self.log()[-3000:])
            time.sleep(0.2)

    def _read(self, stream):
        for raw in stream:
            with self.logged:
                self.lines.append(raw.decode("utf-8", "replace"))
                self.logged.notify_all()
        with self.logged:
            self.lines.append(None)  # the end of the log
            self.logged.notify_all()

    def _text(self):
        return "".join(l for l in self.lines if l is not None)

    def log(self):
        with self.logged:
            return self._text()

    def wait_log(self, text, timeout=60):
        """Returns once the process has logged `text` (woken by each line it logs)."""
        with self.logged:
            self.logged.wait_for(lambda: None in self.lines or text in self._text(), timeout)
            if text not in self._text():
                self.fail(f"no {text!r} in the log: " + self._text()[-3000:])

    def wait_window(self, timeout=90):
        # The window exists once its first frame builds the application.
        self.wait_log("📊 Writing initial status file", timeout)
        return window_of(self.proc.pid, "Universal Representation System", timeout)

    def press_and_see(self, wid, key, changed, logs=None, timeout=30):
        """Sends `key`, waits for the line it logs (when it logs one), then until `changed` differs
        from the shot before it: `orvane ui` says when it handled a key, not when a frame reached
        the screen, so the screen is read again until it shows the change."""
        before = shot(wid)
        said = self.log().count(logs) if logs else 0
        xdo("windowfocus", "--sync", wid)
        xdo("key", key)
        if logs:
            with self.logged:
                self.logged.wait_for(lambda: None in self.lines or self._text().count(logs) > said, timeout)
            self.assertGreater(self.log().count(logs), said, f"{key}: no {logs!r} in the log")
        end = time.time() + timeout
        while not before.differs(shot(wid), changed):
            self.assertLess(time.time(), end, f"{key}: {changed} did not change")
            time.sleep(0.3)

    def end_by(self, how, wid):
        if how == "close":
            close_window(wid)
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
        # The frames keep the file true: an open window that draws, the screen tested by it, and
        # no sound tried with --no-audio.
        status = self.wait_status(lambda ui: ui["window_open"] and ui["fps"] > 0)
        self.assertEqual(status["ui"]["active_view"], "graph")
        self.assertTrue(status["modalities"]["visual2d"]["tested"])
        # Sound counts as tested only once a sound went through a backend other than the silent one.
        if status["audio"]["current_provider"] == "none":
            self.assertFalse(status["modalities"]["audio"]["tested"])
        # The first frames are drawn (start() waited for them): the screenshot is not one flat colour.
        shot = os.path.join(self.dir.name, "shot.png")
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

    def test_each_key_changes_its_part_of_the_window(self):
        wid = self.start()
        self.wait_log("No data providers discovered")  # the start-up searches are over
        for key, changed, logs in KEYS:
            with self.subTest(key=key):
                self.press_and_see(wid, key, changed, logs)
        log = self.log()
        for line in ["Nerith Proprioception Panel enabled", "Nerith Proprioception Panel disabled",
                     "Nerith Metrics Dashboard enabled", "Graph Builder disabled", "Central view → SceneViewer"]:
            self.assertIn(line, log)
        self.end_by("sigterm", wid)

    def test_soundscape_export_is_a_wav_file(self):
        wid = self.start()
        before = shot(wid)
        xdo("mousemove", "--window", wid, (EXPORT[0] + EXPORT[2]) // 2, (EXPORT[1] + EXPORT[3]) // 2)
        xdo("click", 1)
        self.wait_log("Exported soundscape to: ")
        wav = os.path.join(self.dir.name, "data", "orvane", "audio_export", "graph_soundscape.wav")
        self.assertEqual(os.stat(os.path.dirname(wav)).st_mode & 0o777, 0o700)
        info = {flag: subprocess.run(["soxi", flag, wav], capture_output=True, text=True, check=True).stdout.strip()
                for flag in ["-r", "-c", "-b", "-D", "-t"]}
        self.assertEqual(info, {"-r": "48000", "-c": "2", "-b": "16", "-D": "3.000000", "-t": "wav"})
        # The line under the button says where it went.
        end = time.time() + 30
        while not before.differs(shot(wid), EXPORT_STATUS):
            self.assertLess(time.time(), end, "no line under the export button")
            time.sleep(0.3)
        self.end_by("sigterm", wid)

    def test_metrics_window_with_a_hung_service_keeps_answering(self):
        service = ProbeOnlyService(os.path.join(self.dir.name, "run", "quenmar-nerith-api-uitest.sock"))
        wid = self.start()
        self.wait_log("✅ Discovered 1 visualization data provider(s)")  # the service, found by its probe
        self.press_and_see(wid, "m", CENTRAL_VIEW, "Nerith Metrics Dashboard ")
        # Three fetches held unanswered (2 s each, then 5 s and 10 s apart): one failing streak.
        self.assertTrue(service.wait_metrics_calls(3, 120), self.log()[-3000:])
        # The window still answers keys while the service holds its calls.
        self.press_and_see(wid, "F1", CENTRAL_VIEW)
        self.press_and_see(wid, "Escape", CENTRAL_VIEW)
        warns = [l for l in self.log().splitlines() if " WARN " in l and "Failed to fetch metrics data" in l]
        self.assertEqual(len(warns), 1, warns)
        self.end_by("sigterm", wid)

    def test_hung_coordination_service_does_not_hold_the_window(self):
        service = HungService(os.path.join(self.dir.name, "run", "quenmar-nerith-api-uitest.sock"))
        wid = self.start()
        self.assertTrue(service.accepted.wait(60), self.log()[-3000:])
        # The first frame came while the service still held the search (its call gives up after 10 s).
        log = self.log()
        self.assertNotIn("Nerith API not available", log[:log.index("📊 Writing initial status file")], log[-3000:])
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
