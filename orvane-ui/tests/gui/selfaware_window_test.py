#!/usr/bin/python3
"""The self-awareness step in a real window on a virtual display: the display is logged as
virtual (told by the Xvfb process that serves it, not by its number), the window is found by its
title, and the window manager counts only while the root window names one through
_NET_SUPPORTING_WM_CHECK (played here by a property we set); the window hidden and shown again
is told each time."""
import os
import select
import subprocess
import sys
import time

from Xlib import X, Xatom, display as xdisplay

FIXTURE = sys.argv[1]


def read_line_with(proc, word, timeout):
    end = time.time() + timeout
    buf = b""
    while time.time() < end:
        r, _, _ = select.select([proc.stdout], [], [], 0.5)
        if r:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            for line in buf.decode(errors="replace").splitlines():
                if word in line:
                    return line
    return None


# with-xvfb's server, on whatever number it chose: the program tells it by the process behind it.
disp = os.environ["DISPLAY"]
failures = []
proc = None
try:
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "DISPLAY": disp, "LIBGL_ALWAYS_SOFTWARE": "1"}
    err = open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "selfaware-window-%d.log" % os.getpid()), "w+")
    proc = subprocess.Popen([FIXTURE, "selfaware", "--log", "debug"], stdout=subprocess.PIPE, stderr=err, env=env)
    first = read_line_with(proc, "display ", 90)
    if first != "display topology=Virtual server=true window=true visible=false wm_responsive=false":
        failures.append("without a window manager: %r" % first)

    # A window manager announces itself on the root window and on its own check window.
    x = xdisplay.Display(disp)
    root = x.screen().root
    check = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    atom = x.intern_atom("_NET_SUPPORTING_WM_CHECK")
    for w in (root, check):
        w.change_property(atom, Xatom.WINDOW, 32, [check.id])
    x.sync()
    second = read_line_with(proc, "wm_responsive=true", 90)
    if second != "display topology=Virtual server=true window=true visible=false wm_responsive=true":
        failures.append("with a window manager: %r" % second)

    # The window found once is asked about again: hidden and shown, it is told each time.
    def named(w, depth=0):
        if w.get_wm_name() == "orvane fixture":
            return w
        for child in (w.query_tree().children if depth < 4 else []):
            found = named(child, depth + 1)
            if found:
                return found
        return None

    ours = named(root)
    if ours is None:
        failures.append("the fixture's window is not in the tree")
    else:
        for action, want in ((ours.unmap, "window=false"), (ours.map, "window=true")):
            action()
            x.sync()
            line = read_line_with(proc, want, 90)
            if line is None or "wm_responsive=true" not in line:
                failures.append("%s: %r" % (want, line))

    proc.terminate()
    proc.wait(timeout=60)
    err.seek(0)
    log = err.read()
    for text in ("ℹ️  Virtual display detected", "📊 Display topology: Virtual",
                 "Evidence: Virtual display detected (pure Tessik detection)"):
        if text not in log:
            failures.append("log lacks %r" % text)
    # The caller's visibility warning went out once, not at every check.
    if log.count("Window may not be visible!") != 1:
        failures.append("visibility warnings: %d" % log.count("Window may not be visible!"))
finally:
    if proc and proc.poll() is None:
        proc.kill()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
