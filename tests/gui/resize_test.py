#!/usr/bin/python3
# `orvane ui` and `orvane live` under Xvfb on a 1920 x 1080 screen: after each change of the
# window's size (grown to the screen, shrunk to its minimum, by one pixel wider, then taller, and
# several in a row back to where it opened), in the Dark and the Light scheme, what the window
# shows is what a whole repaint of the same state at that size shows (two scheme changes in a row
# repaint all).
# ORVANE_SHOT_DIR, when set, keeps both screenshots of each step as PNG files.
# Usage: resize_test.py ORVANE
import array, json, os, subprocess, sys, tempfile, threading, time, unittest

ORVANE = sys.argv[1]
TITLE = "Orvane - Universal Representation System"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test-support", "python"))
from orvane_fixture import Shot, rpc_call, window_of, xdo  # noqa: E402

# Each step's sizes are asked for in a row, without waiting for a frame between them.
STEPS = [[(1920, 1080)], [(800, 600)], [(801, 600)], [(801, 601)],
         [(1000, 700), (1700, 1000), (900, 650), (1400, 900)]]
# Scheme keys: the one to test, and the one passed through to repaint all in it.
SCHEMES = [("Dark", "ctrl+6", "ctrl+7"), ("Light", "ctrl+7", "ctrl+6")]
# Between two shots of one state the dashboard's figures (clock, CPU, frame rate) and the refresh
# line may change: a few short text lines, a small share of the pixels, none reaching far along a
# row or a column. A picture torn by a resize differs in 13 % to 99 % of its pixels, or, after one
# pixel more, in a whole strip along the edge that came.
MAX_SHARE = 0.01
MAX_LINE_SHARE = 0.5


def compare(a, b):
    """The share of pixels that differ, and the largest share of one row or one column that differs."""
    assert (a.width, a.height) == (b.width, b.height)
    pa, pb = array.array("I", a.data), array.array("I", b.data)  # BGRX pixels
    differ = [i for i, (x, y) in enumerate(zip(pa, pb)) if (x ^ y) & 0xFFFFFF]
    rows, cols = [0] * a.height, [0] * a.width
    for i in differ:
        rows[i // a.width] += 1
        cols[i % a.width] += 1
    return len(differ) / len(pa), max(max(rows) / a.width, max(cols) / a.height)


class Window:
    """One run of the program in `mode`; `frames(n)` returns once it has run n more frames, judged by
    the program itself: the frame id of `visualization.introspect` (live) or the status file the
    frames rewrite (ui)."""

    def __init__(self, mode, root):
        self.mode = mode
        for d in ("home", "run", "data", "config"):
            os.makedirs(os.path.join(root, d), mode=0o700, exist_ok=True)
        open(os.path.join(root, "config.toml"), "w").close()
        self.status = os.path.join(root, "status.json")
        self.sock = os.path.join(root, "run", "orvane", "live.sock")
        env = {"PATH": os.environ["PATH"], "DISPLAY": os.environ["DISPLAY"], "LIBGL_ALWAYS_SOFTWARE": "1",
               "HOME": os.path.join(root, "home"), "XDG_RUNTIME_DIR": os.path.join(root, "run"),
               "XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CONFIG_HOME": os.path.join(root, "config"),
               "ORVANE_CONFIG": os.path.join(root, "config.toml"), "QUENMAR_SOCKET_DIR": os.path.join(root, "run"),
               "ORVANE_FENNIC_SOCKET": os.path.join(root, "run", "live.fennic.sock"),
               "ORVANE_NEGOTIATE_SOCKET": os.path.join(root, "run", "live.negotiate.sock"),
               "ORVANE_STATUS_FILE": self.status, "ORVANE_NO_FALLBACK": "true", "AWAKENING_ENABLED": "false"}
        args = ["ui", "--no-audio"] if mode == "ui" else ["live", "--no-audio", "--socket", self.sock]
        self.proc = subprocess.Popen([ORVANE, "--log-level", "info", *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.log = []
        threading.Thread(target=lambda: self.log.extend(self.proc.stdout), daemon=True).start()
        self.wid = window_of(self.proc.pid, TITLE, 120)
        self.frames(2)

    def _count(self):
        if self.mode == "live":
            try:
                return rpc_call(self.sock, "visualization.introspect")["result"]["frame_id"]  # none before the first
            except (OSError, KeyError):
                return None  # the server is not serving yet
        try:
            with open(self.status) as f:
                return json.load(f)["timestamp"]  # replaced whole by a frame, at most once a second
        except (FileNotFoundError, ValueError):
            return None

    def frames(self, n):
        """Returns once the program has drawn `n` more frames (a window that stops drawing is
        ended by the test's own time-out)."""
        seen, last = 0, self._count()
        while seen < n:
            assert self.proc.poll() is None, b"".join(self.log)[-3000:].decode("utf-8", "replace")
            time.sleep(0.1)  # the interval between two looks at the program's frame count
            now = self._count()
            if now is not None and now != last:
                if self.mode == "live" and last is not None:
                    seen += now - last
                else:
                    seen += 1
                last = now

    def shot(self):
        return Shot(self.wid)

    def press(self, key):
        """Sends the key and returns once the window shows a change (a scheme key recolours all)."""
        before = self.shot()
        xdo("windowfocus", "--sync", self.wid)
        xdo("key", key)
        for _ in range(30):  # frames of the program's own, not seconds
            if before.differs(self.shot(), (0, 0, before.width, before.height)):
                break
            self.frames(1)
        else:
            raise AssertionError(f"{key} changed nothing in 30 frames")
        self.frames(2)

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=60)
        self.proc.stdout.close()


def save(shot, path):
    with tempfile.NamedTemporaryFile(suffix=".bgra") as f:
        f.write(shot.data)
        f.flush()
        subprocess.run(["convert", "-size", f"{shot.width}x{shot.height}", "-depth", "8", f"bgra:{f.name}",
                        "-alpha", "off", "-separate", "-swap", "0,2", "-combine", path], check=True)


class ResizeTest(unittest.TestCase):
    def check(self, mode):
        shots = os.environ.get("ORVANE_SHOT_DIR")
        with tempfile.TemporaryDirectory() as root:
            w = Window(mode, root)
            try:
                first = w.shot()
                self.assertEqual((first.width, first.height), (1400, 900))
                for scheme, key, other in SCHEMES:
                    w.press(key)
                    for step in STEPS:
                        width, height = step[-1]
                        with self.subTest(mode=mode, scheme=scheme, sizes=step):
                            xdo(*[a for size in step for a in ("windowsize", w.wid, *size)])  # one burst
                            w.frames(3)
                            shown = w.shot()
                            self.assertEqual((shown.width, shown.height), (width, height))
                            # Two scheme changes: every pixel drawn again, in the scheme tested.
                            w.press(other)
                            w.press(key)
                            whole = w.shot()
                            share, line = compare(shown, whole)
                            sizes = " → ".join(f"{a}x{b}" for a, b in step)
                            print(f"{mode} {scheme} {sizes}: {share:.2%} of the pixels differ, {line:.0%} of a row or "
                                  "column at most", flush=True)
                            if shots:
                                stem = os.path.join(shots, f"{mode}-{scheme}-{width}x{height}")
                                save(shown, stem + "-shown.png")
                                save(whole, stem + "-whole.png")
                            self.assertLess(share, MAX_SHARE)
                            self.assertLess(line, MAX_LINE_SHARE)
            finally:
                w.end()

    def test_ui(self):
        self.check("ui")

    def test_live(self):
        self.check("live")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
