#!/usr/bin/python3
# Drives orvane-desktop-fixture's device panel beside the service list under Xvfb with xdotool: a
# device dragged and released beside the cards is assigned to nobody, and released on a service
# card it is assigned once.  Usage: devices_window_test.py FIXTURE EVENTS_FILE
import json, queue, subprocess, sys, threading, time, unittest

FIXTURE, EVENTS = sys.argv[1], sys.argv[2]


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def card_centres():
    # The window lays its panels out as headless frames of the same size do.
    out = subprocess.run([FIXTURE, "--frames", "3", "devices", EVENTS], capture_output=True, text=True, check=True).stdout
    centres = {}
    for line in out.splitlines():
        e = json.loads(line)
        if e.get("kind") == "card":
            x0, y0, x1, y1 = e["rect"]
            centres[e["id"]] = (int((x0 + x1) / 2), int((y0 + y1) / 2))
    return centres


class Fixture:
    def __init__(self, *args):
        self.proc = subprocess.Popen([FIXTURE, *args], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.window = subprocess.run(["xdotool", "search", "--sync", "--name", "orvane fixture"], capture_output=True,
                                     text=True, check=True).stdout.split()[0]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def printed(self, settle=1.5):
        end, seen = time.time() + settle, []
        while time.time() < end:
            try:
                seen.append(self.lines.get(timeout=0.1))
            except queue.Empty:
                pass
        return seen

    def move(self, x, y):
        xdo("mousemove", "--window", self.window, x, y)
        time.sleep(0.05)

    def drag(self, start, end, steps=10):
        self.move(*start)
        xdo("mousedown", 1)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.1)
        xdo("mouseup", 1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class DevicesWindowTest(unittest.TestCase):
    def test_a_device_is_assigned_only_when_released_on_a_card(self):
        cards = card_centres()
        device, alpha, beta = cards["device:gpu-0"], cards["veltan:v-alpha"], cards["veltan:v-beta"]
        f = Fixture("devices", EVENTS)
        try:
            time.sleep(1.0)
            f.drag(device, (1300, 850))  # beside every card
            f.move(*alpha)               # then resting on a card, and clicking it
            xdo("click", 1)
            self.assertEqual([l for l in f.printed() if l.startswith("assign")], [])
            f.drag(device, beta)
            self.assertEqual([l for l in f.printed() if l.startswith("assign")], ["assign gpu-0 v-beta"])
        finally:
            f.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
