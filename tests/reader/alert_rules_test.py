"""The README's Prometheus alerts: promtool's rule tests make each one fire
(tests/reader/alert_rules_test.yml), and the README shows the rules file's
expressions as they are."""

import os
import re
import subprocess
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RULES = os.path.join(SOURCE, "resources", "prometheus", "ds18b20-alerts.yml")


class AlertRulesTest(unittest.TestCase):
    def test_each_alert_fires_in_promtools_rule_tests(self):
        done = subprocess.run(["promtool", "test", "rules",
                               os.path.join(SOURCE, "tests", "reader", "alert_rules_test.yml")],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, (done.stdout + done.stderr).decode("utf-8", "replace"))

    def test_the_readme_shows_every_rule(self):
        with open(RULES, encoding="utf-8") as f:
            expressions = re.findall(r"^\s+expr: (.+)$", f.read(), re.M)
        self.assertEqual(len(expressions), 3)
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for expression in expressions:
            self.assertIn("expr: " + expression + "\n", readme)


if __name__ == "__main__":
    unittest.main()
