#!/usr/bin/python3
# Drives orvane-desktop-fixture's topology view under Xvfb with xdotool and checks what it
# prints and what ImageMagick sees on screen.  Usage: fixture_test.py FIXTURE TOPOLOGY_JSON
import os, queue, subprocess, sys, tempfile, threading, time, unittest

from Xlib import X, display, protocol

FIXTURE, TOPOLOGY = sys.argv[1], sys.argv[2]
CENTRE = (700, 450)  # of the painting area: the central panel less its padding


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def pixel(x, y):
    with tempfile.NamedTemporaryFile(suffix=".rgb") as f:
        subprocess.run(["import", "-window", "root", "-depth", "8", "-crop", f"1x1+{x}+{y}", f"rgb:{f.name}"], check=True)
        return tuple(f.read()[:3])


class Fixture:
    def __init__(self, *args):
        self.proc = subprocess.Popen([FIXTURE, *args], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.state = {}
        self.seen = []

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_for(self, predicate, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            key, _, value = line.partition(" ")
            self.state[key] = value
            self.seen.append(line)
            if predicate(self):
                return line
        raise AssertionError(f"timed out; last state {self.state}")

    def screen(self, wx, wy):
        zoom = float(self.state.get("zoom", "1"))
        px, py = map(float, self.state.get("pan", "0 0").split())
        return int(round(CENTRE[0] + wx * zoom + px)), int(round(CENTRE[1] + wy * zoom + py))

    def close_by_window_manager(self):
        d = display.Display()
        wid = int(subprocess.run(["xdotool", "search", "--sync", "--name", "orvane fixture"], capture_output=True,
                                 text=True, check=True).stdout.split()[0])
        w = d.create_resource_object("window", wid)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev)
        d.flush()
        return self.proc.wait(timeout=30)


def close(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class TopologyWindowTest(unittest.TestCase):
    def test_view_answers_the_pointer_and_keys(self):
        f = Fixture("topology", TOPOLOGY, "--interactive")
        f.wait_for(lambda f: f.state.get("nodes") == "2 edges 1")
        xdo("search", "--sync", "--name", "orvane fixture", "windowfocus", "--sync")
        time.sleep(0.5)
        # Discs in their health colours: a is healthy, b critical.
        self.assertTrue(close(pixel(*f.screen(-100, 0)), (40, 180, 40)), pixel(*f.screen(-100, 0)))
        self.assertTrue(close(pixel(*f.screen(100, 0)), (200, 40, 40)))
        # One wheel notch up: zoom x 1.05.
        xdo("mousemove", 700, 750, "click", 4)
        f.wait_for(lambda f: f.state.get("zoom", "").startswith("1.05"))
        # Click on b selects it.
        xdo("mousemove", *f.screen(100, 0), "click", 1)
        f.wait_for(lambda f: f.state.get("selected") == "b")
        # Dragging empty space pans.
        x, y = 300, 750
        xdo("mousemove", x, y, "mousedown", 1)
        for dx in range(10, 70, 10):
            xdo("mousemove", x + dx, y)
            time.sleep(0.03)
        xdo("mouseup", 1)
        f.wait_for(lambda f: float(f.state.get("pan", "0 0").split()[0]) > 30)
        time.sleep(0.3)
        # A double-click on empty space creates a node there and selects it.
        sx, sy = f.screen(0, 200)
        xdo("mousemove", sx, sy, "click", "--repeat", 2, "--delay", 80, 1)
        f.wait_for(lambda f: f.state.get("nodes") == "3 edges 1" and f.state.get("selected") == "interactive-node-3")
        time.sleep(0.5)
        # A slow drag from the new node to a connects them.
        ax, ay = f.screen(-100, 0)
        xdo("mousemove", sx, sy, "mousedown", 1)
        for i in range(1, 21):
            xdo("mousemove", int(sx + (ax - sx) * i / 20), int(sy + (ay - sy) * i / 20))
            time.sleep(0.02)
        xdo("mouseup", 1)
        f.wait_for(lambda f: f.state.get("nodes") == "3 edges 2")
        # Delete over the view removes the selected node and its edge.
        xdo("mousemove", 700, 800, "key", "Delete")
        f.wait_for(lambda f: "key Delete" in f.seen and f.state.get("nodes") == "2 edges 1")
        self.assertEqual(f.close_by_window_manager(), 0)


class OverlayWindowTest(unittest.TestCase):
    def test_overlay_plays_its_stages_and_ends(self):
        f = Fixture("overlay")
        f.wait_for(lambda f: f.state.get("stage") == "SelfKnowledge", timeout=20)
        time.sleep(0.3)
        self.assertTrue(close(pixel(5, 5), (20, 20, 25)), pixel(5, 5))
        # The open flower's golden centre, under the glow's faint layers.
        centre = pixel(700, 450)
        self.assertGreater(centre[0], 230)
        self.assertGreater(centre[1], 200)
        self.assertLess(centre[2], 160)
        f.wait_for(lambda f: "done transition=false" in f.seen, timeout=30)
        self.assertEqual(f.close_by_window_manager(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
