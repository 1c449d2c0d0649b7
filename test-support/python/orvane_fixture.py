# The window tests' driver of orvane-desktop-fixture, shared by every script that opens its window:
# it starts the fixture, reads what it prints (one change per line: "key value" into `state`,
# "place KIND TEXT X Y" into `places`), settles on the fixture's own frames ("sync" answered by
# "synced" three frames later) instead of the clock, and closes the window as a window manager would.
import queue, subprocess, tempfile, threading, time

from Xlib import X, display, protocol

TITLE = "orvane fixture"


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def pixel(x, y):
    with tempfile.NamedTemporaryFile(suffix=".rgb") as f:
        subprocess.run(["import", "-window", "root", "-depth", "8", "-crop", f"1x1+{x}+{y}", f"rgb:{f.name}"], check=True)
        return tuple(f.read()[:3])


def close(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Fixture:
    def __init__(self, binary, *args, env=None):
        self.proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.state, self.places, self.seen = {}, {}, []
        self.last = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def _take(self, line):
        self.last = line
        self.seen.append(line)
        if line.startswith("place "):
            kind, rest = line[6:].split(" ", 1)
            text, x, y = rest.rsplit(" ", 2)
            self.places[(kind, text)] = (int(x), int(y))  # the newest: popups settle after a frame
        elif line != "synced":
            key, _, value = line.partition(" ")
            self.state[key] = value

    def wait_for(self, predicate, timeout=60):
        """Returns once `predicate(self)` holds: at once when what was read already satisfies it,
        else after each new line (`self.last` is the line just read)."""
        if predicate(self):
            return self.last
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            self._take(line)
            if predicate(self):
                return line
        raise AssertionError(f"timed out; last state {self.state}; seen {self.seen[-10:]}")

    def settle(self, timeout=60):
        """Waits until the fixture has drawn three frames after everything sent so far."""
        self.proc.stdin.write("sync\n")
        self.proc.stdin.flush()
        self.wait_for(lambda f: f.last == "synced", timeout)

    def focus(self):
        xdo("search", "--sync", "--name", TITLE, "windowfocus", "--sync")
        self.settle()

    def place(self, kind, text):
        if (kind, text) not in self.places:
            self.wait_for(lambda f: (kind, text) in f.places)
        return self.places[(kind, text)]

    def click(self, kind, text):
        x, y = self.place(kind, text)
        xdo("mousemove", x, y)
        self.settle()
        xdo("click", 1)

    def close_by_window_manager(self):
        d = display.Display()
        wid = int(subprocess.run(["xdotool", "search", "--sync", "--name", TITLE], capture_output=True,
                                 text=True, check=True).stdout.split()[0])
        w = d.create_resource_object("window", wid)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                                  data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        d.flush()
        code = self.proc.wait(timeout=60)
        self.proc.stdin.close()
        self.proc.stdout.close()
        return code
