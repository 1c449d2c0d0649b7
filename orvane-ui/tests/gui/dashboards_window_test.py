#!/usr/bin/python3
# The dashboards in a window under Xvfb, driven by xdotool: the trust dashboard's sound into an
# ALSA file-plugin capture (numpy), the accessibility window's preview by pixel reads and its
# settings across two runs, and the family id's copy button through the X clipboard (xclip).
# Usage: dashboards_window_test.py FIXTURE DATA_DIR
import json, os, subprocess, sys, tempfile, unittest, wave

import numpy as np

FIXTURE, DATA = sys.argv[1], sys.argv[2]
SIDE = os.path.join(DATA, "side.json")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "test-support", "python"))
from orvane_fixture import Fixture, close, pixel  # noqa: E402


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

    def window(self, *args):
        return Fixture(FIXTURE, *args, env=self.env)


# The preview squares are blended by the software renderer: a little looser than the driver's match.
def near(a, b):
    return close(a, b, tol=8)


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

        f = home.window("side", SIDE)
        f.place("button", "🔊 Hear Trust Level")
        f.focus()
        f.click("button", "🔊 Hear Trust Level")
        f.wait_for(lambda f: f.state.get("sound") == "notification")
        self.assertEqual(f.close_by_window_manager(), 0)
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

        f = home.window("accessibility")
        f.wait_for(lambda f: f.state.get("scheme") == "Default")
        f.place("combo", "Color Scheme")
        f.focus()
        default = [(50, 200, 100), (255, 180, 50), (220, 50, 50), (100, 150, 255)]
        for c, want in zip(centres, default):
            self.assertTrue(near(pixel(*c), want), (pixel(*c), want))
        f.click("combo", "Color Scheme")
        f.click("selectable", "Light Mode")
        f.wait_for(lambda f: f.state.get("scheme") == "Light Mode")
        f.settle()
        light = [(0, 150, 50), (200, 140, 0), (180, 0, 30), (50, 100, 200)]
        for c, want in zip(centres, light):
            self.assertTrue(near(pixel(*c), want), (pixel(*c), want))
        f.click("button", "✅ Apply Settings")
        f.wait_for(lambda f: f.state.get("window") == "hidden")
        self.assertEqual(f.close_by_window_manager(), 0)
        with open(os.path.join(home.env["XDG_CONFIG_HOME"], "orvane", "accessibility.toml")) as s:
            self.assertIn('color_scheme = "Light"', s.read())

        again = home.window("accessibility")
        again.wait_for(lambda f: f.state.get("scheme") == "Light Mode")
        self.assertEqual(again.close_by_window_manager(), 0)


class DetailsWindowTest(unittest.TestCase):
    def test_copy_button_puts_the_family_id_on_the_clipboard(self):
        home = Home()
        labels = [e["text"] for e in home.headless("details", SIDE) if e["kind"] == "label"]
        for want in ("Alpha", "fam-a", "Capabilities (2)", "🧠", "💾", "Gamma", "fam-b"):
            self.assertIn(want, labels)
        f = home.window("details", SIDE)
        f.place("button", "📋")
        f.focus()
        f.click_at(*f.printed("button", "📋")[0])  # Alpha's, drawn first
        f.settle()  # the click's frame has put the text on the clipboard, and the window answers for it
        got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=30).stdout
        self.assertEqual(got, "fam-a")
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
