#!/usr/bin/python3
# `orvane live` under Xvfb, driven by a JSON-RPC client on its socket: the server answers from the
# window's frames and steers it through the motor channel; the window's close and SIGINT stop both
# and remove the socket, and a second stop signal during that stop ends it the same way; a socket a running server holds (its JSON-RPC, binary-RPC or negotiation
# socket) ends `live` with 1 before any window.
# Usage: live_window_test.py ORVANE
import collections, json, os, signal, stat, subprocess, sys, tempfile, threading, time, unittest

ORVANE = sys.argv[1]
TITLE = "Orvane - Universal Representation System"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test-support", "python"))
import orvane_fixture  # noqa: E402
from orvane_fixture import close_window, rpc_call, window_of, xdo  # noqa: E402


class Shot(orvane_fixture.Shot):
    """The window's pixels, read from the X server."""

    px = orvane_fixture.Shot.at

    def colours(self, x0, y0, x1, y1, step=2):
        """The colours of a region, most common first, each with its share."""
        c = collections.Counter(self.px(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step))
        total = sum(c.values())
        return [(k, n / total) for k, n in c.most_common()]

    def runs(self, y, x0, x1, min_width=20):
        """Stretches of one bright colour along row y (bars, not text or lines): (start, end) pairs."""
        out, start = [], None
        for x in range(x0, x1 + 1):
            here = self.px(x, y) if x < x1 else None
            if start is not None and here != self.px(start, y):
                if x - start >= min_width:
                    out.append((start, x))
                start = None
            if start is None and here is not None and max(here) > 90:
                start = x
        return out


def near(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Live:
    def __init__(self, root, args=(), env_extra=None):
        self.root = root
        self.sock = os.path.join(root, "run", "orvane", "live.sock")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ["DISPLAY"],
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "HOME": os.path.join(root, "home"),
            "XDG_RUNTIME_DIR": os.path.join(root, "run"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "ORVANE_CONFIG": os.path.join(root, "config.toml"),
            "QUENMAR_SOCKET_DIR": os.path.join(root, "run"),
            "ORVANE_FENNIC_SOCKET": os.path.join(root, "run", "live.fennic.sock"),
            "ORVANE_NEGOTIATE_SOCKET": os.path.join(root, "run", "live.negotiate.sock"),
            "AWAKENING_ENABLED": "false",
        }
        env.update(env_extra or {})
        for d in ("home", "run", "data", "config"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        open(os.path.join(root, "config.toml"), "w").close()
        self.proc = subprocess.Popen([ORVANE, "--log-format", "json", "live", "--no-audio", "--socket", self.sock, *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        self.lines = []
        self.logged = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            with self.logged:
                self.lines.append(line)
                self.logged.notify_all()
        with self.logged:
            self.ended = True
            self.logged.notify_all()

    ended = False

    def messages(self):
        out = []
        for line in list(self.lines):
            try:
                out.append(json.loads(line).get("fields", {}).get("message", ""))
            except ValueError:
                pass
        return out

    def wait_log(self, text, timeout=60):
        """Returns once the process has logged a message holding `text` (woken by each line it logs)."""
        with self.logged:
            found = self.logged.wait_for(lambda: self.ended or any(text in m for m in self.messages()), timeout)
        if not found or not any(text in m for m in self.messages()):
            raise AssertionError(f"no log line {text!r}; got {self.messages()[-20:]}")

    def call(self, method, params=None, rid=1):
        reply = rpc_call(self.sock, method, params, rid)
        if "error" in reply:
            raise AssertionError(f"{method}: {reply['error']}")
        return reply["result"]

    def until(self, method, predicate, params=None, timeout=60):
        end = time.time() + timeout
        last = None
        while time.time() < end:
            last = self.call(method, params)
            if predicate(last):
                return last
            time.sleep(0.2)
        raise AssertionError(f"{method} never matched; last {last}")

    def frame_id(self):
        return self.call("visualization.introspect")["frame_id"] or 0

    def frames(self, n, timeout=60, since=None):
        """Returns once the window has drawn `n` more frames than it had drawn at `since` (a frame
        id read earlier; now, when none is given)."""
        first = self.frame_id() if since is None else since
        self.until("visualization.introspect", lambda r: (r["frame_id"] or 0) >= first + n, timeout=timeout)

    def shot_until(self, predicate, timeout=60):
        """Reads the screen again after each new frame until `predicate` holds for it."""
        end = time.time() + timeout
        while True:
            shot = Shot(self.window())
            if predicate(shot):
                return shot
            if time.time() > end:
                raise AssertionError("the window never showed it")
            # A quiet window paints nothing more: the frame that showed it may have come before
            # this shot reached the screen, so a second without a frame reads the screen again.
            try:
                self.frames(1, timeout=1)
            except AssertionError:
                pass

    def window(self):
        return window_of(self.proc.pid, TITLE)

    def close_by_window_manager(self):
        close_window(self.window())
        return self.proc.wait(timeout=60)


SERIES = {"channel_type": "timeseries", "id": "temps", "label": "Temperature", "x_label": "t", "y_label": "v",
          "unit": "C", "x_values": [1.0, 2.0, 3.0, 4.0], "y_values": [3.0, 1.0, 4.0, 1.5]}
BARS = {"channel_type": "bar", "id": "counts", "label": "Counts", "categories": ["alpha", "beta", "gamma"],
        "values": [3.0, 5.0, 4.0], "unit": ""}
# The toast fills by level, stacked from the top in arrival order, 400 wide and centred.
TOASTS = [("error", (120, 30, 30)), ("success", (30, 100, 40))]


def bar_row(shot):
    """The lowest row of the central area that crosses three bars of three colours, and the bars."""
    for y in range(shot.height - 200, 100, -4):
        bars = shot.runs(y, 290, shot.width - 10)
        if len(bars) == 3 and len({shot.px(a, y) for a, _ in bars}) == 3:
            return y, bars
    return None


RIGHT = lambda s: (s.width - 870, 60, s.width - 10, s.height - 20)  # where the right panels sit


class LiveWindowTest(unittest.TestCase):
    def test_the_server_shares_the_window(self):
        with tempfile.TemporaryDirectory() as root:
            live = Live(root)
            live.wait_log("🔌 Live: JSON-RPC server shares the window (")
            mode = os.stat(live.sock).st_mode
            self.assertTrue(stat.S_ISSOCK(mode))
            self.assertEqual(stat.S_IMODE(mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(live.sock)).st_mode), 0o700)

            first = live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
            later = live.until("visualization.introspect", lambda r: r["frame_id"] > first["frame_id"])
            self.assertEqual(len(later["visible_panels"]), 11, later["visible_panels"])
            visible = [p["id"] for p in later["visible_panels"] if p["visible"]]
            panels = live.call("visualization.panels")["panels"]
            self.assertIn("SystemDashboard", panels)
            self.assertEqual(sorted(map(json.dumps, panels)), sorted(map(json.dumps, visible)))

            prop = live.call("proprioception.get")
            self.assertEqual(prop["mode"], "live")
            self.assertEqual(prop["frame_rate"], 60.0)
            self.assertEqual(prop["window"], {"present": True})
            self.assertGreaterEqual(prop["total_frames"], later["frame_id"])  # the frames the window drew

            # The right panels go from the frame and from the screen: their region becomes the central
            # area's plain fill.
            fill = lambda s: s.px(400, s.height - 60)  # between the left panel and the right ones
            before = live.shot_until(lambda s: s.colours(*RIGHT(s))[0][1] < 0.95)
            self.assertNotEqual(before.colours(*RIGHT(before))[0][0], fill(before))
            live.call("motor.set_panel", {"panel": "right_sidebar", "visible": False})
            right = {"AudioPanel", "SystemDashboard", "TrustDashboard"}
            live.until("visualization.panels", lambda r: not right & {p for p in r["panels"] if isinstance(p, str)})
            after = live.shot_until(lambda s: s.colours(*RIGHT(s))[0][1] > 0.99)
            self.assertEqual(after.colours(*RIGHT(after))[0][0], fill(after))

            # A toast per notification in its level's colour, gone once its lifetime is over.
            for level, _ in TOASTS:
                live.call("motor.notification", {"level": level, "message": f"{level} note", "duration_ms": 4000})
            spots = lambda s, i: [((s.width - 400) // 2 + 4, 60 + 48 * i), ((s.width + 400) // 2 - 4, 60 + 48 * i)]
            toasts = lambda s: [near(s.px(*p), c) for i, (_, c) in enumerate(TOASTS) for p in spots(s, i)]
            live.shot_until(lambda s: all(toasts(s)))
            live.shot_until(lambda s: not any(toasts(s)))

            live.call("motor.set_awakening", {"enabled": True})
            live.until("visualization.introspect",
                       lambda r: any(p["kind"] == "Awakening" and p["visible"] for p in r["visible_panels"]))
            live.call("motor.set_awakening", {"enabled": False})

            sub = live.call("interaction.sensor_stream.subscribe")["subscription_id"]
            xdo("mousemove", "--window", live.window(), 300, 300)
            xdo("mousemove", "--window", live.window(), 340, 320)
            events = live.until("interaction.sensor_stream.poll", lambda r: len(r.get("events", [])) > 0,
                                {"subscription_id": sub})
            self.assertTrue(events["events"])

            live.call("interaction.subscribe", {"subscriber_id": "probe"})
            live.call("visualization.render", {"session_id": "s", "title": "Temperatures", "bindings": [SERIES, BARS]})
            live.wait_log("Auto-switching to SceneViewer (IPC session arrived)")
            live.until("proprioception.get", lambda r: r["active_scenes"] == 1)

            # A click on the middle bar of the card selects its category.
            xdo("mousemove", "--window", live.window(), 5, 5)
            shot = live.shot_until(lambda s: bar_row(s) is not None)
            y, bars = bar_row(shot)
            # The pointer is over the bar in a frame before the press: counted from before the move,
            # since a quiet window may have drawn the move's frames before a later count began.
            moved = live.frame_id()
            xdo("mousemove", "--window", live.window(), (bars[1][0] + bars[1][1]) // 2, y)
            live.frames(2, since=moved)
            xdo("click", 1)
            got = live.until("interaction.poll", lambda r: any(e["event_type"] == "select" for e in r["events"]),
                             {"subscriber_id": "probe"})
            self.assertEqual([e["targets"] for e in got["events"] if e["event_type"] == "select"], [["beta"]])

            self.assertEqual(live.close_by_window_manager(), 0)
            msgs = live.messages()
            self.assertIn("🔌 Live: window closed, stopping the server", msgs)
            self.assertIn("🌸 Orvane shutdown gracefully", msgs)
            self.assertFalse(os.path.exists(live.sock))

    def test_a_grammar_chart_and_a_dashboard_from_peers_are_shown(self):
        """Renders that are scenes, not sessions, bring the scene viewer as a session does."""
        with tempfile.TemporaryDirectory() as root:
            live = Live(root)
            live.wait_log("🔌 Live: JSON-RPC server shares the window (")
            live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
            grammar = {"title": "Flux 10⁶ m⁻¹ 温度", "data_source": "d", "geometry": "Point", "scales": [],
                       "coordinate": "Cartesian", "aesthetics": [],
                       "variables": [{"name": "x", "field": "x", "role": "X"}, {"name": "y", "field": "y", "role": "Y"}]}
            live.call("visualization.render.grammar",
                      {"session_id": "g", "grammar": grammar, "data": [{"x": 1, "y": 2}, {"x": 2, "y": 4}]})
            panels = [dict(BARS, id=f"p{i}") for i in range(7)]
            live.call("visualization.render.dashboard", {"session_id": "dash", "title": "Seven", "bindings": panels})
            live.wait_log("Auto-switching to SceneViewer (IPC session arrived)")
            # The dashboard's bars in the central area, where the empty graph was.
            blue = lambda s: sum(near(s.px(x, y), (31, 119, 180), 4)
                                 for y in range(60, s.height - 60, 3) for x in range(290, s.width - 600, 3))
            live.shot_until(lambda s: blue(s) > 50)
            self.assertEqual(live.close_by_window_manager(), 0)

    def test_an_agent_steers_the_selection(self):
        with tempfile.TemporaryDirectory() as root:
            # Two services for the agent to name; the graph selects only a node it holds.
            scenario = os.path.join(root, "scenario.json")
            with open(scenario, "w") as f:
                json.dump({"name": "agent", "description": "two services", "version": "1.0", "mode": "clinical",
                           "ecosystem": {"veltans": [
                               {"id": i, "name": i, "type": "t", "family": "f", "status": "s", "health": 90,
                                "confidence": 7, "position": [k * 50.0, 20.0]}
                               for k, i in enumerate(["veltan-7", "veltan-8"])]},
                           "edges": []}, f)
            live = Live(root, ("--scenario", scenario))
            live.wait_log("🔌 Live: JSON-RPC server shares the window (")
            live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
            live.call("interaction.subscribe", {"subscriber_id": "probe", "events": ["select", "deselect"]})
            # The window broadcasts its own selection: the probe sees what the agent's event did.
            live.call("visualization.interact.apply", {"intent": "ai.select", "targets": ["nowhere", "veltan-7", "veltan-8"]})
            got = live.until("interaction.poll", lambda r: len(r["events"]) > 0, {"subscriber_id": "probe"})
            self.assertEqual([(e["event_type"], e["targets"]) for e in got["events"]], [("select", ["veltan-7"])])
            if os.environ.get("ORVANE_SHOT"):
                subprocess.run(["import", "-window", "root", os.environ["ORVANE_SHOT"]], check=True)
            live.call("visualization.interact.apply", {"intent": "ai.deselect", "targets": []})
            got = live.until("interaction.poll", lambda r: len(r["events"]) > 0, {"subscriber_id": "probe"})
            self.assertEqual([e["event_type"] for e in got["events"]], ["deselect"])
            # Only the window reads the adapter's queue.
            for method in ("interaction.poll", "interaction.unsubscribe"):
                with self.assertRaisesRegex(AssertionError, "reserved"):
                    live.call(method, {"subscriber_id": "ai-interaction-adapter"})
            self.assertEqual(live.close_by_window_manager(), 0)

    def test_sigint_closes_the_window_and_the_server(self):
        with tempfile.TemporaryDirectory() as root:
            live = Live(root)
            live.wait_log("🔌 Live: JSON-RPC server shares the window (")
            live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
            live.proc.send_signal(signal.SIGINT)
            self.assertEqual(live.proc.wait(timeout=60), 0)
            self.assertIn("🌸 Orvane shutdown gracefully", live.messages())
            self.assertFalse(os.path.exists(live.sock))

    def test_a_second_stop_signal_during_the_stop_ends_it_the_same_graceful_way(self):
        for first, second in ((signal.SIGTERM, signal.SIGTERM), (signal.SIGINT, signal.SIGTERM)):
            with tempfile.TemporaryDirectory() as root:
                live = Live(root)
                live.wait_log("🔌 Live: JSON-RPC server shares the window (")
                live.until("visualization.introspect", lambda r: r["frame_id"] is not None)
                live.proc.send_signal(first)
                live.wait_log("🔌 Live: window closed, stopping the server")
                if live.proc.poll() is None:
                    live.proc.send_signal(second)
                self.assertEqual(live.proc.wait(timeout=60), 0, (first, second))
                self.assertIn("🌸 Orvane shutdown gracefully", live.messages())
                self.assertFalse(os.path.exists(live.sock))

    def test_a_socket_held_by_a_running_server_ends_live_before_any_window(self):
        with tempfile.TemporaryDirectory() as root:
            server = Live(root)  # the first holder: a live server of its own
            server.wait_log("🔌 Live: JSON-RPC server shares the window (")
            with tempfile.TemporaryDirectory() as other:
                # Same socket path as the first: it fails before its window opens.
                env = {k: v for k, v in os.environ.items()}
                run = subprocess.run([ORVANE, "--log-format", "json", "live", "--no-audio", "--socket", server.sock],
                                     capture_output=True, text=True, timeout=120,
                                     env={**env, "HOME": os.path.join(other, "home"),
                                          "XDG_RUNTIME_DIR": os.path.join(other, "run"),
                                          "XDG_DATA_HOME": os.path.join(other, "data"),
                                          "XDG_CONFIG_HOME": os.path.join(other, "config"),
                                          "ORVANE_CONFIG": os.path.join(root, "config.toml"),
                                          "QUENMAR_SOCKET_DIR": os.path.join(other, "run"),
                                          "AWAKENING_ENABLED": "false"})
                self.assertEqual(run.returncode, 1, run.stderr[-2000:])
                self.assertIn('"error":"Ipc(', run.stderr)
                self.assertIn("a listener already answers", run.stderr)
                self.assertNotIn("Starting desktop display mode", run.stderr)
            self.assertTrue(os.path.exists(server.sock))
            self.assertEqual(server.close_by_window_manager(), 0)

    def test_a_held_binary_rpc_or_negotiation_socket_ends_live_before_any_window(self):
        with tempfile.TemporaryDirectory() as root:
            first = Live(root)
            first.wait_log("🔌 Live: JSON-RPC server shares the window (")
            for variable, held in (("ORVANE_FENNIC_SOCKET", "live.fennic.sock"),
                                   ("ORVANE_NEGOTIATE_SOCKET", "live.negotiate.sock")):
                with self.subTest(variable), tempfile.TemporaryDirectory() as other:
                    own = os.path.join(other, "run", "orvane", "second.sock")
                    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": os.environ["DISPLAY"],
                           "HOME": os.path.join(other, "home"), "XDG_RUNTIME_DIR": os.path.join(other, "run"),
                           "XDG_DATA_HOME": os.path.join(other, "data"),
                           "XDG_CONFIG_HOME": os.path.join(other, "config"),
                           "ORVANE_CONFIG": os.path.join(root, "config.toml"),
                           "QUENMAR_SOCKET_DIR": os.path.join(other, "run"),
                           "ORVANE_FENNIC_SOCKET": os.path.join(other, "run", "second.fennic.sock"),
                           "ORVANE_NEGOTIATE_SOCKET": os.path.join(other, "run", "second.negotiate.sock"),
                           "AWAKENING_ENABLED": "false"}
                    env[variable] = os.path.join(root, "run", held)
                    run = subprocess.run([ORVANE, "--log-format", "json", "live", "--no-audio", "--socket", own],
                                         capture_output=True, text=True, timeout=120, env=env)
                    self.assertEqual(run.returncode, 1, run.stderr[-2000:])
                    self.assertIn("a listener already answers", run.stderr)
                    self.assertNotIn("Starting desktop display mode", run.stderr)
                    self.assertNotIn("🔌 Live: JSON-RPC server shares the window", run.stderr)
                    self.assertFalse(os.path.exists(own))
            # The first keeps serving on all three.
            self.assertEqual(first.call("health.check")["status"], "healthy")
            for held in ("live.fennic.sock", "live.negotiate.sock"):
                self.assertTrue(os.path.exists(os.path.join(root, "run", held)))
            self.assertEqual(first.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
