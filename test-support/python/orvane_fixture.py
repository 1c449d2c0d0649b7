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
        self.state, self.places, self.every_place, self.seen = {}, {}, {}, []
        self.last = None
        self.syncs_asked = self.syncs_answered = 0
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
            self.every_place.setdefault((kind, text), []).append((int(x), int(y)))
        elif line == "synced":
            self.syncs_answered += 1
        else:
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
        """Waits until the fixture has drawn three frames after everything sent so far: for the
        answer to this request, not for a "synced" read before it or owed to an earlier one."""
        self.syncs_asked += 1
        asked = self.syncs_asked
        self.proc.stdin.write("sync\n")
        self.proc.stdin.flush()
        self.wait_for(lambda f: f.syncs_answered >= asked, timeout)

    def focus(self):
        xdo("search", "--sync", "--all", "--pid", self.proc.pid, "--name", TITLE, "windowfocus", "--sync")
        self.settle()

    def place(self, kind, text):
        if (kind, text) not in self.places:
            self.wait_for(lambda f: (kind, text) in f.places)
        return self.places[(kind, text)]

    def printed(self, kind, text):
        """Every place printed for widgets of this kind and text, in order: where several share a
        text, the first frame prints each of them."""
        return self.every_place.get((kind, text), [])

    def click_at(self, x, y):
        """Clicks at (x, y) once the pointer has rested there for three frames."""
        xdo("mousemove", x, y)
        self.settle()
        xdo("click", 1)

    def click(self, kind, text, moves=10):
        """Clicks the widget once the pointer has rested on it for three frames. A widget that moved
        meanwhile is followed first: a popup lays out its items a frame before it is placed, so
        the first place it prints is not where it is drawn."""
        for _ in range(moves):
            x, y = self.place(kind, text)
            xdo("mousemove", x, y)
            self.settle()
            if self.places[(kind, text)] == (x, y):
                xdo("click", 1)
                return
        raise AssertionError(f"{kind} {text!r} kept moving; last at {self.places[(kind, text)]}")

    def close_by_window_manager(self):
        d = display.Display()
        # This fixture's window: one left open by a failed case must not take the close.
        found = subprocess.run(["xdotool", "search", "--sync", "--all", "--pid", str(self.proc.pid), "--name", TITLE],
                               capture_output=True, text=True, check=True)
        wid = int(found.stdout.split()[0])
        w = d.create_resource_object("window", wid)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                                  data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        d.flush()
        code = self.proc.wait(timeout=60)
        self.proc.stdin.close()
        self.proc.stdout.close()
        return code
