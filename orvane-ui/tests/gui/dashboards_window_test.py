#!/usr/bin/python3
# The dashboards in a window under Xvfb, driven by xdotool: the trust dashboard's sound into an
# ALSA file-plugin capture (numpy), the accessibility window's preview by pixel reads and its
# settings across two runs, and the family id's copy button through the X clipboard (xclip).
# Usage: dashboards_window_test.py FIXTURE DATA_DIR
import json, os, queue, subprocess, sys, tempfile, threading, time, unittest, wave

import numpy as np
from Xlib import X, display, protocol

FIXTURE, DATA = sys.argv[1], sys.argv[2]
SIDE = os.path.join(DATA, "side.json")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
from orvane_fixture import pixel, xdo  # noqa: E402


def close(a, b, tol=8):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Home:
    """A private HOME whose ALSA default is the file plugin, and private XDG directories."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        r = self.tmp.name
        self.alsa = os.path.join(r, "alsa.wav")
        self.env = dict(os.environ, HOME=os.path.join(r, "home"), XDG_DATA_HOME=os.path.join(r, "data"),
                        XDG_CONFIG_HOME=os.path.join(r, "config"), XDG_RUNTIME_DIR=os.path.join(r, "run"))
        for d in ("home", "run"):
            os.makedirs(os.path.join(r, d), mode=0o700)
        with open(os.path.join(r, "home", ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm "null" file "%s" format "wav" }\n' % self.alsa)

    def headless(self, *args):
        out = subprocess.run([FIXTURE, "--frames", "3", *args], capture_output=True, text=True, check=True,
                             env=self.env).stdout
        return [json.loads(l) for l in out.splitlines() if l.startswith("{")]


class Fixture:
    def __init__(self, home, *args):
        self.proc = subprocess.Popen([FIXTURE, *args], stdout=subprocess.PIPE, text=True, env=home.env)
        self.lines = queue.Queue()
        self.seen = []
        self.places = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, predicate, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.startswith("place "):
                kind, rest = line[6:].split(" ", 1)
                text, x, y = rest.rsplit(" ", 2)
                self.places[(kind, text)] = (int(x), int(y))  # the newest: popups settle after a frame
            if predicate(line):
                return line
        raise AssertionError(f"timed out; seen {self.seen[-10:]}")

    def place(self, kind, text):
        if (kind, text) not in self.places:
            self.wait_for(lambda l: (kind, text) in self.places)
        return self.places[(kind, text)]

    def click(self, kind, text):
        x, y = self.place(kind, text)
        xdo("mousemove", x, y)
        time.sleep(0.2)
        xdo("click", 1)

    def focus(self):
        xdo("search", "--sync", "--name", "orvane fixture", "windowfocus", "--sync")
        time.sleep(0.5)

    def close(self):
        d = display.Display()
        wid = int(subprocess.run(["xdotool", "search", "--sync", "--name", "orvane fixture"], capture_output=True,
                                 text=True, check=True).stdout.split()[0])
        w = d.create_resource_object("window", wid)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                                  data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        d.flush()
        code = self.proc.wait(timeout=60)
        self.proc.stdout.close()
        return code


def peak_hz(x, rate):
    x = np.asarray(x) * np.hanning(len(x))
    return np.fft.rfftfreq(8 * len(x), 1 / rate)[np.argmax(np.abs(np.fft.rfft(x, 8 * len(x))))]


class SidePanelTest(unittest.TestCase):
    def test_trust_rows_and_the_sound_of_the_average(self):
        home = Home()
        labels = [e["text"] for e in home.headless("side", SIDE) if e["kind"] == "label"]
        for a, b in (("Full (3)", "2 (67%)"), ("Limited (1)", "1 (33%)"), ("2.33", "(Elevated)")):
            self.assertEqual(labels.index(a) + 1, labels.index(b), (a, b))
        self.assertLess(labels.index("2 (67%)"), labels.index("Limited (1)"))
        for box in ("🧠 Sensory Loop", "🧠 VIZU DOZI Proprioception", "📊 System"):
            self.assertIn(box, labels)

        f = Fixture(home, "side", SIDE)
        f.place("button", "🔊 Hear Trust Level")
        f.focus()
        f.click("button", "🔊 Hear Trust Level")
        f.wait_for(lambda l: l == "sound notification")
        self.assertEqual(f.close(), 0)
        self.assertEqual([l for l in f.seen if l.startswith("sound ")], ["sound notification"])
        with wave.open(home.alsa) as w:
            rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
            d = np.frombuffer(w.readframes(n), dtype="<i2").reshape(-1, ch)[:, 0] / 32767.0
        self.assertEqual((rate, n), (44100, 13230))
        half = n // 2
        self.assertLess(abs(peak_hz(d[:half - 500], rate) - 880), 5)
        self.assertLess(abs(peak_hz(d[half + 500:], rate) - 1108.73), 5)


class AccessibilityWindowTest(unittest.TestCase):
    def test_light_mode_preview_and_the_kept_choice(self):
        home = Home()
        squares = [e for e in home.headless("accessibility")
                   if e["kind"] == "rect" and "fill" in e and e["rect"][2] - e["rect"][0] == 30 and e["rect"][3] - e["rect"][1] == 20]
        self.assertEqual(len(squares), 4)
        centres = [(int((s["rect"][0] + s["rect"][2]) / 2), int((s["rect"][1] + s["rect"][3]) / 2)) for s in squares]

        f = Fixture(home, "accessibility")
        f.wait_for(lambda l: l == "scheme Default")
        f.place("combo", "Color Scheme")
        f.focus()
        default = [(50, 200, 100), (255, 180, 50), (220, 50, 50), (100, 150, 255)]
        for c, want in zip(centres, default):
            self.assertTrue(close(pixel(*c), want), (pixel(*c), want))
        f.click("combo", "Color Scheme")
        f.wait_for(lambda l: l.startswith("place selectable Light Mode"))
        time.sleep(1)
        while not f.lines.empty():
            f.wait_for(lambda l: True, timeout=1)
        f.click("selectable", "Light Mode")
        f.wait_for(lambda l: l == "scheme Light Mode")
        time.sleep(0.5)
        light = [(0, 150, 50), (200, 140, 0), (180, 0, 30), (50, 100, 200)]
        for c, want in zip(centres, light):
            self.assertTrue(close(pixel(*c), want), (pixel(*c), want))
        f.click("button", "✅ Apply Settings")
        f.wait_for(lambda l: l == "window hidden")
        self.assertEqual(f.close(), 0)
        with open(os.path.join(home.env["XDG_CONFIG_HOME"], "orvane", "accessibility.toml")) as s:
            self.assertIn('color_scheme = "Light"', s.read())

        again = Fixture(home, "accessibility")
        again.wait_for(lambda l: l == "scheme Light Mode")
        self.assertEqual(again.close(), 0)


class DetailsWindowTest(unittest.TestCase):
    def test_copy_button_puts_the_family_id_on_the_clipboard(self):
        home = Home()
        labels = [e["text"] for e in home.headless("details", SIDE) if e["kind"] == "label"]
        for want in ("Alpha", "fam-a", "Capabilities (2)", "🧠", "💾", "Gamma", "fam-b"):
            self.assertIn(want, labels)
        f = Fixture(home, "details", SIDE)
        f.place("button", "📋")
        f.focus()
        f.click("button", "📋")
        got = ""
        end = time.time() + 30
        while time.time() < end and got != "fam-a":
            time.sleep(0.3)
            got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True).stdout
        self.assertEqual(got, "fam-a")
        self.assertEqual(f.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
