#!/usr/bin/python3
# The scene viewer's cards as a person sees them, under Xvfb: a peer's timeseries, a grammar bar
# chart over named teams and a dashboard, at 800 x 600 and 1400 x 900, dark and light. Where the
# texts are comes from the journal of a headless run at the same size; the screenshot, taken once
# the cards have faded in and a later frame was drawn, shows each text at 4.5:1 or more on its card.
# Usage: cards_window_test.py FIXTURE CARDS_JSONL PAINT_GUI_DIR
import json, subprocess, sys, unittest

FIXTURE, STATE = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
import fixture_test  # noqa: E402
from fixture_test import Fixture, xdo  # noqa: E402
from orvane_fixture import Shot  # noqa: E402

DARK_CARD, LIGHT_CARD = [25, 25, 25, 255], [235, 235, 240, 255]


def journal(size, *args):
    out = subprocess.run([FIXTURE, "--frames", "240", "--size", size, "viewer", STATE, *args], capture_output=True,
                         text=True, check=True)
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def luminance(rgb):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def inside(r, card):
    return r[0] >= card[0] - 1 and r[1] >= card[1] - 1 and r[2] <= card[2] + 1 and r[3] <= card[3] + 1


class CardsWindowTest(unittest.TestCase):
    def test_cards_read_at_every_size_and_in_the_light_scheme(self):
        for size, light in (("800x600", False), ("1400x900", False), ("1400x900", True)):
            with self.subTest(size=size, light=light):
                self.check(size, ["--light"] if light else [], LIGHT_CARD if light else DARK_CARD)

    def check(self, size, args, fill):
        entries = journal(size, *args)
        cards = [e["rect"] for e in entries if e.get("kind") == "rect" and e.get("fill") == fill]
        width, height = map(int, size.split("x"))
        self.assertGreaterEqual(len(cards), 1)
        texts = [e for e in entries if e.get("kind") == "text" and any(inside(e["rect"], c) for c in cards)]
        shown = {e["text"] for e in texts}
        # The bar chart names its teams; the cards in sight hold titles, ticks and names.
        if width >= 1400:
            self.assertEqual(len(cards), 3)
            for name in ("alpha", "beta", "delta", "Temperature", "Scores"):
                self.assertIn(name, shown)
        self.assertGreater(len(texts), 10)

        f = Fixture("--size", size, "viewer", STATE, *args)
        f.wait_for(lambda f: f.state.get("cards", "").startswith("whole"))
        # The pointer off the cards, and more frames, so that the whole cards are on screen, not
        # only in the frame's body.
        xdo("mousemove", width - 3, height - 3)
        f.settle()
        screen = Shot()
        # A card's surface, in its left margin, within the window.
        surface_of = lambda c: screen.at(c[0] + 3, min((c[1] + c[3]) / 2, height - 3))
        for card in cards:
            if card[1] > height - 6 or card[2] > width:
                continue
            self.assertLess(contrast(surface_of(card), fill), 1.1, (card, surface_of(card)))
        for t in texts:
            x0, y0, x1, y1 = (int(round(v)) for v in t["rect"])
            if y1 > height or x1 > width or x1 - x0 < 2:
                continue
            surface = surface_of(next(c for c in cards if inside(t["rect"], c)))
            best = max(contrast(screen.at(x, y), surface) for y in range(y0, y1) for x in range(x0, x1))
            self.assertGreaterEqual(best, 4.5, (t["text"], t["rect"], size))
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
