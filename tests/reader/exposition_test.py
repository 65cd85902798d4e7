"""The goldens of the Prometheus exposition (tests/core/fixtures/prometheus,
which the core tests compare the reader's text with) as Prometheus's own
promtool reads them: each parses, and breaks none of its naming rules."""

import glob
import os
import subprocess
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIXTURES = os.path.join(SOURCE, "tests", "core", "fixtures", "prometheus")


class ExpositionTest(unittest.TestCase):
    def test_each_golden_passes_promtools_check(self):
        goldens = sorted(glob.glob(os.path.join(FIXTURES, "*.prom")))
        self.assertGreater(len(goldens), 0, FIXTURES)
        for golden in goldens:
            with self.subTest(golden=os.path.basename(golden)):
                with open(golden, "rb") as f:
                    done = subprocess.run(["promtool", "check", "metrics"], stdin=f,
                                          capture_output=True, timeout=60)
                said = (done.stdout + done.stderr).decode("utf-8", "replace")
                self.assertEqual(done.returncode, 0, said)


if __name__ == "__main__":
    unittest.main()
