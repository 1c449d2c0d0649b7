#!/usr/bin/python3
"""`sensors` as the program discovers them: under a pty the terminal screen at the pty's size,
the keyboard and the mouse; with standard input from /dev/null and output to a pipe, one window
screen."""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios

FIXTURE = sys.argv[1]


def env(**extra):
    e = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp")}
    e.update(extra)
    return e


def under_pty(cols, rows):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    proc = subprocess.Popen([FIXTURE, "sensors", "--log", "info"], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                            env=env(), close_fds=True)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the pty's far side closed
            break
        if not chunk:
            break
        out += chunk
    proc.wait(timeout=60)
    os.close(master)
    return out.decode().replace("\r\n", "\n"), proc.stderr.read().decode()


failures = []


def check(what, cond):
    if not cond:
        failures.append(what)


out, log = under_pty(100, 37)
check("pty screen: " + out, "sensor Terminal Screen available 100x37\n" in out)
check("pty keyboard: " + out, "sensor Terminal Keyboard available\n" in out)
check("pty mouse: " + out, "sensor Terminal Mouse available\n" in out)
check("pty stats: " + out, "total 3 active 3 input 2 output 1\n" in out)
check("pty log: " + log, "🎯 Sensor discovery complete: 3 sensor(s) registered" in log)

for extra, size in (({}, "1400x900"), ({"DISPLAY": ":0"}, "1920x1080")):
    with open(os.devnull, "rb") as devnull:
        r = subprocess.run([FIXTURE, "sensors", "--log", "info"], stdin=devnull, capture_output=True, env=env(**extra),
                           timeout=60)
    o, e = r.stdout.decode(), r.stderr.decode()
    check("no console %s: %s" % (extra, o), o == "sensor Window Screen available %s\ntotal 1 active 1 input 0 output 1\n" % size)
    check("no console log: " + e, "ℹ️  No keyboard sensor discovered (may be display-only)" in e and
          "ℹ️  No mouse sensor discovered (may be display-only)" in e and "✅ Essential sensors verified" in e)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
