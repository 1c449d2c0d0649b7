#!/usr/bin/python3
# Checks the fixture's soundscape export with python's wave module, numpy and soxi.
# Usage: wav_check.py FIXTURE TOPOLOGY_JSON
import os, subprocess, sys, tempfile, unittest, wave

import numpy as np

FIXTURE, TOPOLOGY = sys.argv[1], sys.argv[2]


class WavExportTest(unittest.TestCase):
    def test_export_reads_back_everywhere(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "graph_soundscape.wav")
            subprocess.run([FIXTURE, "wav", TOPOLOGY, out, "--seconds", "3"], check=True)
            with wave.open(out) as w:
                self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()), (2, 2, 48000, 144000))
                data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
            self.assertTrue((data[:, 0] == data[:, 1]).all())
            self.assertGreater(np.abs(data).max(), 1000)
            soxi = subprocess.run(["soxi", out], capture_output=True, text=True, check=True).stdout
            self.assertIn("Sample Rate    : 48000", soxi)
            self.assertIn("Channels       : 2", soxi)
            # Refused: too long, and nothing is left behind.
            bad = os.path.join(d, "long.wav")
            r = subprocess.run([FIXTURE, "wav", TOPOLOGY, bad, "--seconds", "100"], capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("Failed to create WAV file", r.stderr)
            self.assertEqual(sorted(os.listdir(d)), ["graph_soundscape.wav"])

    def test_describe_lists_the_soundscape_then_each_node(self):
        out = subprocess.run([FIXTURE, "describe", TOPOLOGY], capture_output=True, text=True, check=True).stdout
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("Ecosystem soundscape with 2 veltans."))
        self.assertEqual(lines[1], "Alpha: Playing default tone. Status: harmonic, in-key. Volume: 26%. centered.")
        self.assertEqual(len(lines), 3)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
