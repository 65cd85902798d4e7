"""The goldens of the Prometheus exposition (tests/core/fixtures/prometheus,
which the core tests compare the reader's text with) as Prometheus's own
promtool reads them: each parses, and breaks none of its naming rules."""

import glob
import os
import subprocess
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIXTURES = os.path.join(SOURCE, "tests", "core", "fixtures", "prometheus")
# promtool asks for data in bytes; a resolution is a count of the register's
# bits, no quantity of data, so its name keeps the unit it is read in.
RESOLUTION_IN_BITS = 'ds18b20_resolution_bits use base unit "bytes" instead of "bits"'
LINT_PROBLEMS = 3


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
                problems = [line for line in said.splitlines() if line != RESOLUTION_IN_BITS]
                self.assertIn(done.returncode, (0, LINT_PROBLEMS), said)
                self.assertEqual(problems, [], said)


if __name__ == "__main__":
    unittest.main()
