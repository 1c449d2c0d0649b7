# The window tests' driver of orvane-desktop-fixture, shared by every script that opens its window:
# it starts the fixture, reads what it prints (one change per line: "key value" into `state`,
# "place KIND TEXT X Y" into `places`), settles on the fixture's own frames ("sync" answered by
# "synced" three frames later) instead of the clock, and closes the window as a window manager would.
# Its window helpers (a window found by its process, closed like that, read as pixels) and its
# JSON-RPC call serve the scripts that drive `orvane ui` and `orvane live` too.
import json, queue, socket, subprocess, tempfile, threading, time

from Xlib import X, display, protocol

TITLE = "orvane fixture"


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=60)


def rpc_call(path, method, params=None, rid=1):
    """One JSON-RPC call on the Unix socket at `path`, one line each way: the reply as read (empty
    when the server closed the connection without one). Raises OSError when nothing listens."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    with s:
        s.connect(path)
        s.sendall((json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params or {}}) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data) if data else {}


def pixel(x, y):
    with tempfile.NamedTemporaryFile(suffix=".rgb") as f:
        subprocess.run(["import", "-window", "root", "-depth", "8", "-crop", f"1x1+{x}+{y}", f"rgb:{f.name}"], check=True)
        return tuple(f.read()[:3])


def close(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def window_of(pid, name=TITLE, timeout=120):
    """The X window of process `pid` whose title holds `name`, once it is mapped: a window another
    test left open is never taken for it, and one found before its map refuses the focus."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid", str(pid), "--name", name],
                           capture_output=True, text=True, check=True, timeout=timeout)
    return int(found.stdout.split()[0])


def close_window(wid):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    d = display.Display()
    try:
        w = d.create_resource_object("window", wid)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                                  data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        # Until the server has handled the request: a connection closed right after a flush
        # lost the close now and then.
        d.sync()
    finally:
        d.close()


class Shot:
    """The pixels of a window, or of the whole screen, read from the X server once."""

    def __init__(self, wid=None):
        d = display.Display()
        try:
            w = d.create_resource_object("window", wid) if wid else d.screen().root
            g = w.get_geometry()
            self.width, self.height = g.width, g.height
            self.data = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data  # BGRX rows
        finally:
            d.close()

    def at(self, x, y):
        i = (int(y) * self.width + int(x)) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def row(self, y, x0, x1):
        """The colours of row y from x0 up to x1."""
        raw = self.data[(y * self.width + x0) * 4:(y * self.width + x1) * 4]
        return [(raw[i + 2], raw[i + 1], raw[i]) for i in range(0, len(raw), 4)]

    def differs(self, other, box):
        """Whether any pixel of `box` (x0, y0, x1, y1) differs between the two shots."""
        x0, y0, x1, y1 = box
        w = self.width
        return any(self.data[(y * w + x0) * 4:(y * w + x1) * 4] != other.data[(y * w + x0) * 4:(y * w + x1) * 4]
                   for y in range(y0, y1))


class Fixture:
    def __init__(self, binary, *args, env=None, stderr=None):
        self.proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                     stderr=stderr)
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
        xdo("windowfocus", "--sync", self.window())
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

    def window(self):
        return window_of(self.proc.pid)

    def shot(self):
        return Shot(self.window())

    def end(self):
        """Ends the fixture however it stands (for clean-up after a failed case)."""
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=60)
        self.proc.stdin.close()
        self.proc.stdout.close()

    def close_by_window_manager(self):
        close_window(self.window())
        code = self.proc.wait(timeout=60)
        self.proc.stdin.close()
        self.proc.stdout.close()
        return code
