#!/usr/bin/python3
# Runs orvane-desktop-fixture's `tools` window under Xvfb while a child keeps one processor busy:
# the process viewer lists the child by pid and name near 100 %, and the system monitor's load
# agrees with `vmstat 1` over the same seconds within 10 points.  Usage: tools_window_test.py FIXTURE
import os, queue, re, subprocess, sys, threading, time, unittest

FIXTURE = sys.argv[1]
# The child dies with the test (PR_SET_PDEATHSIG): a test killed at its time-out left it spinning.
BUSY = ("import ctypes, os, sys\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.prctl(15, b'orvane-busy', 0, 0, 0)\n"
        "libc.prctl(1, 9, 0, 0, 0)\n"
        f"if os.getppid() != {os.getpid()}: sys.exit(0)\n"
        "while True: pass\n")


class ToolsWindow(unittest.TestCase):
    def setUp(self):
        self.busy = subprocess.Popen(["/usr/bin/python3", "-c", BUSY])
        self.fixture = subprocess.Popen([FIXTURE, "tools", "--filter", "orvane-busy"], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def tearDown(self):
        for p in (self.fixture, self.busy):
            p.kill()
            p.wait()
        self.fixture.stdout.close()

    def _read(self):
        for line in self.fixture.stdout:
            self.lines.put((time.time(), line.strip()))

    def lines_for(self, seconds):
        end, out = time.time() + seconds, []
        while time.time() < end:
            try:
                out.append(self.lines.get(timeout=0.2))
            except queue.Empty:
                pass
        return out

    def ticks(self):
        with open(f"/proc/{self.busy.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime

    def test_viewer_lists_the_busy_child_and_the_monitor_agrees_with_vmstat(self):
        # The window is up once the monitor has its first reading.
        end = time.time() + 60
        while time.time() < end:
            try:
                if self.lines.get(timeout=0.5)[1].startswith("monitor 1 "):
                    break
            except queue.Empty:
                pass
        # vmstat's first line counts since boot: ask for one more and drop it.
        vmstat = subprocess.Popen(["vmstat", "-n", "1", "9"], stdout=subprocess.PIPE, text=True)
        t0, ticks0 = time.time(), self.ticks()
        seen = self.lines_for(9.5)
        # The child's own share over the same seconds, as the kernel counts it: on a busy machine
        # it gets less than a whole processor, and the viewer must show what it got.
        own = (self.ticks() - ticks0) / os.sysconf("SC_CLK_TCK") / (time.time() - t0) * 100
        out = vmstat.communicate(timeout=30)[0].splitlines()
        header = out[1].split()
        samples = [dict(zip(header, map(int, l.split()))) for l in out[3:]]
        vm_busy = sum(100 - s["id"] - s["wa"] for s in samples) / len(samples)

        pid = str(self.busy.pid)
        shares = [float(l.split()[3]) for _, l in seen if l.startswith(f"process {pid} orvane-busy ")]
        self.assertTrue(shares, "the busy child was never listed: " + repr(seen[-12:]))
        later = shares[1:] or shares  # the first scan has no interval yet
        self.assertLess(max(later), 105.0, shares)
        self.assertLess(abs(sum(later) / len(later) - own), 15.0, f"viewer {shares} against /proc {own:.1f}")
        if own > 90:
            # One interval may dip when the machine's cores are shared; the shares average near 100.
            self.assertGreater(sum(later) / len(later), 80.0, shares)

        # "monitor N CPU: X% | MEM: Y%": the readings after the first second.
        cpu = [float(re.search(r"CPU: ([\d.]+)%", l).group(1)) for t, l in seen if l.startswith("monitor ")]
        self.assertGreaterEqual(len(cpu), 4, seen)
        mine = sum(cpu[1:]) / len(cpu[1:])
        self.assertLess(abs(mine - vm_busy), 10.0, f"monitor {cpu} against vmstat {vm_busy}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
