"""A host of liborvane.so on ctypes: drives a runtime through its life and checks the answers.

Run: /usr/bin/python3 ov_host.py path/to/liborvane.so
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

LIB_PATH = None


def platform_threads():
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                if f.read().strip() == "ov-platform":
                    count += 1
        except FileNotFoundError:
            pass
    return count


def platform_threads_reaching(n):
    """The kernel may still list a joined thread for a moment after pthread_join has returned: the
    count is waited for, within five seconds."""
    for _ in range(2500):
        if platform_threads() == n:
            break
        time.sleep(0.002)
    return platform_threads()


class Host:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.ov_create.argtypes = [ctypes.c_char_p]
        lib.ov_create.restype = ctypes.c_void_p
        lib.ov_destroy.argtypes = [ctypes.c_void_p]
        lib.ov_destroy.restype = None
        for name in ("ov_start", "ov_pause", "ov_resume"):
            fn = getattr(lib, name)
            fn.argtypes = [ctypes.c_void_p]
            fn.restype = ctypes.c_int32
        # Returned strings stay c_void_p so that they can be given back to ov_free_string.
        lib.ov_ipc_request.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.ov_ipc_request.restype = ctypes.c_void_p
        lib.ov_render_svg.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        lib.ov_render_svg.restype = ctypes.c_void_p
        lib.ov_free_string.argtypes = [ctypes.c_void_p]
        lib.ov_free_string.restype = None
        self.lib = lib

    def take(self, ptr):
        if not ptr:
            return None
        try:
            return ctypes.string_at(ptr).decode("utf-8")
        finally:
            self.lib.ov_free_string(ptr)

    def request(self, rt, text):
        data = text if isinstance(text, bytes) else text.encode()
        return self.take(self.lib.ov_ipc_request(rt, data))

    def svg(self, rt, builder, scene):
        return self.take(self.lib.ov_render_svg(rt, builder.encode(), scene.encode()))


def xml_well_formed(text):
    run = subprocess.run(["xmllint", "--noout", "-"], input=text.encode(), capture_output=True)
    return run.returncode == 0, run.stderr.decode()


class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(LIB_PATH)

    def test_life_of_a_runtime(self):
        h, lib = self.host, self.host.lib
        self.assertIsNone(lib.ov_create(b'{"platform":"tv"}'))
        rt = lib.ov_create(b'{"platform":"desktop","display":{"width":800,"height":600,'
                           b'"density":1.0,"dark_mode":true,"locale":"en-GB"}}')
        self.assertTrue(rt)
        # The workers name themselves once they run.
        self.assertEqual(platform_threads_reaching(2), 2)
        self.assertIsNone(h.request(rt, '{"method":"health.check","id":1}'))
        self.assertEqual(lib.ov_start(rt), 0)
        self.assertEqual(lib.ov_start(rt), -1)

        health = json.loads(h.request(rt, '{"jsonrpc":"2.0","method":"health.check","id":1}'))
        self.assertEqual(health, {"id": 1, "jsonrpc": "2.0", "result": {"state": "Running", "status": "ok"}})
        self.assertEqual(h.request(rt, '{"jsonrpc":"2.0","method":"health.check"}'), "")
        scenarios = json.loads(h.request(rt, '{"method":"ov.scenarios","id":"s"}'))["result"]["scenarios"]
        self.assertEqual(len(scenarios), 8)
        self.assertEqual(scenarios[0]["scenes"], ["daily_et0", "monthly_et0"])
        unknown = json.loads(h.request(rt, '{"method":"nope","id":2}'))
        self.assertEqual(unknown["error"], {"code": -32601, "message": "unknown method: nope"})

        svg = json.loads(h.request(rt, '{"method":"ov.render_svg","id":3}'))["result"]["svg"]
        self.assertEqual(svg, h.svg(rt, "welmoor.et0", "daily_et0"))
        for s in scenarios:
            for scene in s["scenes"]:
                ok, err = xml_well_formed(h.svg(rt, s["id"], scene))
                self.assertTrue(ok, f"{s['id']}/{scene}: {err}")
        self.assertIsNone(h.svg(rt, "no.such", "daily_et0"))

        binding = {"channel_type": "timeseries", "id": "t", "label": "T", "x_label": "x", "y_label": "y",
                   "unit": "u", "x_values": [0, 1, 2], "y_values": [1.5, -2, 3]}
        svg = json.loads(h.request(rt, json.dumps({"method": "ov.render_binding", "id": 4,
                                                   "params": {"binding": binding}})))["result"]["svg"]
        ok, err = xml_well_formed(svg)
        self.assertTrue(ok, err)
        webgl = h.request(rt, json.dumps({"method": "ov.render_webgl", "id": 5, "params": {"binding": binding}}))
        result = json.loads(webgl)["result"]
        self.assertIsInstance(result, dict)
        self.assertIn("vertices", result)

        self.assertEqual(lib.ov_pause(rt), 0)
        self.assertIsNone(h.request(rt, '{"method":"health.check","id":1}'))
        self.assertEqual(lib.ov_resume(rt), 0)
        self.assertEqual(json.loads(h.request(rt, '{"method":"ov.state","id":1}'))["result"], {"state": "Running"})

        self.assertEqual(platform_threads(), 2)
        lib.ov_destroy(rt)
        self.assertEqual(platform_threads_reaching(0), 0)

    def test_hostile_texts(self):
        h, lib = self.host, self.host.lib
        rt = lib.ov_create(None)
        self.assertEqual(lib.ov_start(rt), 0)
        self.assertIsNone(h.request(rt, "this is not JSON"))
        self.assertIsNone(h.request(rt, "[" * 100000 + "]" * 100000))
        self.assertIsNone(h.request(rt, b'{"method":"health.check","id":"\xff\xfe"}'))
        batch = json.loads(h.request(rt, '[{"method":"health.check","id":1}]'))
        self.assertEqual(batch["error"]["code"], -32600)
        self.assertIsNone(batch["id"])
        # Still alive and answering.
        self.assertEqual(json.loads(h.request(rt, '{"method":"ov.state","id":9}'))["id"], 9)
        lib.ov_destroy(rt)


if __name__ == "__main__":
    LIB_PATH = sys.argv.pop(1)
    if shutil.which("xmllint") is None:
        print("xmllint missing (libxml2-utils): the host test needs it", file=sys.stderr)
        sys.exit(1)
    unittest.main()
