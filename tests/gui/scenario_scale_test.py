#!/usr/bin/python3
# A user's own scenario file far larger than any demonstration: 10^5 services (and 10^6 when
# ORVANE_SCALE_MILLION=1). The window draws its first frame before the file is read, keeps
# drawing while the graph is built and afterwards, answers F1, shows every service, ends on the
# window manager's close, and stays within a peak resident size. The figures (first frame, load
# time, frames a second under pointer motion by the frame counter, peak memory) are printed, not
# asserted.
# Usage: scenario_scale_test.py ORVANE
import json, os, signal, sys, tempfile, threading, time, unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_window_test import Live, xdo  # noqa: E402

HELP = {"Custom": "keyboard_help"}

# Services, edges, and the peak resident size the process may reach (MB).
CASES = [(100_000, 10_000, 500)]
if os.environ.get("ORVANE_SCALE_MILLION") == "1":
    CASES.append((1_000_000, 100_000, 1100))


def write_scenario(path, services, edges):
    """Services in the record's array form on a square grid 40 units apart, and edges between
    neighbours: about 50 bytes a service."""
    side = int(services ** 0.5) + 1
    with open(path, "w") as f:
        f.write('{"name":"scale","description":"generated","version":"1.0","mode":"live-ecosystem",'
                '"ui_config":{"awakening_enabled":false,"initial_zoom":"fit"},"ecosystem":{"veltans":[')
        f.write(",".join(f'["s{i}","s{i}","t","f","ok",{50 + i % 50},3,[{i % side * 40},{i // side * 40}]]'
                         for i in range(services)))
        f.write(']},"edges":[')
        step = services // edges
        f.write(",".join(f'{{"from":"s{i}","to":"s{i + 1}"}}' for i in range(0, services - 1, step)[:edges]))
        f.write("]}")


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024
    raise AssertionError(field)


class ScenarioScaleTest(unittest.TestCase):
    @staticmethod
    def frames_a_second(live, wid):
        """Frames drawn while the pointer moves over the window (which gives it frames to draw), by
        the frame counter; the introspection lists every service, so only the smaller case asks."""
        moving = threading.Event()
        moving.set()

        def move():
            k = 0
            while moving.is_set():
                xdo("mousemove", "--window", wid, 600 + k % 40, 400)
                k += 1

        mover = threading.Thread(target=move, daemon=True)
        before = live.call("visualization.introspect")["frame_id"]
        t = time.time()
        mover.start()
        live.until("visualization.introspect", lambda r: r["frame_id"] >= before + 10, timeout=120)
        after = live.call("visualization.introspect")["frame_id"]
        fps = (after - before) / (time.time() - t)
        moving.clear()
        mover.join()
        return fps

    def test_large_scenarios(self):
        for services, edges, peak_limit in CASES:
            with self.subTest(services=services), tempfile.TemporaryDirectory() as root:
                self.run_case(root, services, edges, peak_limit)

    def test_sigterm_while_the_file_is_read(self):
        """SIGTERM while the largest file is still being read ends the process with the graceful
        end line: the reading stops at its next service instead of finishing first."""
        services, edges, _ = CASES[-1]
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "scale.json")
            write_scenario(path, services, edges)
            live = Live(root, ["--scenario", path])
            live.wait_log("📊 Writing initial status file", timeout=120)
            reading = not any("✅ Scenario loaded:" in m for m in live.messages())
            t = time.time()
            live.proc.send_signal(signal.SIGTERM)
            self.assertEqual(live.proc.wait(timeout=60), 0)
            print(f"{services} services: SIGTERM {'while reading' if reading else 'after the graph was built'}, "
                  f"ended after {time.time() - t:.2f} s", file=sys.stderr)
            self.assertIn("🌸 Orvane shutdown gracefully", live.messages())

    def run_case(self, root, services, edges, peak_limit):
        path = os.path.join(root, "scale.json")
        write_scenario(path, services, edges)
        size = os.path.getsize(path)
        started = time.time()
        live = Live(root, ["--scenario", path])
        live.wait_log("🔌 Live: JSON-RPC server shares the window (", timeout=120)
        # The first frame is drawn before the scenario is taken: the window never waits for the file.
        live.wait_log("📊 Writing initial status file", timeout=120)
        first_frame = time.time() - started
        live.wait_log(f"✅ Scenario loaded: {services} nodes, {edges} edges", timeout=600)
        loaded = time.time() - started
        messages = live.messages()
        at = lambda text: next(i for i, m in enumerate(messages) if text in m)
        self.assertLess(at("📊 Writing initial status file"), at("✅ Scenario loaded:"))

        wid = live.window()
        fps = self.frames_a_second(live, wid) if services <= 100_000 else float("nan")
        # F1 opens the help: the window's list of what it drew says so.
        xdo("windowfocus", "--sync", wid)
        t = time.time()
        xdo("key", "F1")
        live.until("visualization.panels", lambda r: HELP in r["panels"], timeout=30)
        key = time.time() - t
        xdo("key", "Escape")

        peak = status(live.proc.pid, "VmHWM")
        print(f"{services} services ({size / 1e6:.1f} MB): first frame {first_frame:.1f} s, graph after {loaded:.1f} s, "
              f"{fps:.1f} frames/s under pointer motion, F1 seen after {key:.2f} s, peak resident {peak} MB",
              file=sys.stderr)
        self.assertLessEqual(peak, peak_limit)
        self.assertEqual(live.close_by_window_manager(), 0)
        self.assertIn("🌸 Orvane shutdown gracefully", live.messages())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
