"""ds18b20-read's Prometheus file served by a real node_exporter: its textfile
collector alone, on a free port of 127.0.0.1, scraped over HTTP all the while
the reader rewrites the file.

Needs THERMO_READER (the program) and THERMO_SIM (ds18b20-sim) in the environment.
"""

import os
import re
import subprocess
import sys
import threading
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

REWRITES = 50
SCRAPE_TIMEOUT_S = 5.0
RUN_TIMEOUT_S = 180.0
TEMPERATURE = re.compile(r'^ds18b20_temperature_celsius\{port="COM3"\} (\S+)$', re.M)
SCRAPE_ERROR = re.compile(r"^node_textfile_scrape_error (\S+)$", re.M)


class ExporterTest(unittest.TestCase):
    def setUp(self):
        self.folder, self.env, self.sensor = servers.sensor_on_com3(self, 21.5)
        self.textfiles = os.path.join(self.folder, "textfiles")
        os.makedirs(self.textfiles)
        self.exporter = servers.node_exporter(self.folder, self.textfiles).start()
        self.addCleanup(self.exporter.stop)

    def scrape(self):
        url = "http://%s:%d/metrics" % (servers.LOOPBACK, self.exporter.port)
        with urllib.request.urlopen(url, timeout=SCRAPE_TIMEOUT_S) as answer:
            self.assertEqual(answer.status, 200)
            return answer.read().decode("utf-8")

    def test_the_exporter_serves_each_rewrite_whole(self):
        reader = subprocess.Popen(
            [os.environ["THERMO_READER"], "COM3", "--format", "prometheus", "--every", "1",
             "--count", str(REWRITES), "--output", os.path.join(self.textfiles, "ds18b20.prom")],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(reader.kill)
        # Halfway the sensor warms up, so that the file's content changes too.
        warm = threading.Timer(REWRITES / 2, self.sensor.command, ["temp 30.0625"])
        warm.start()
        self.addCleanup(warm.cancel)
        seen, scrapes = set(), 0
        while reader.poll() is None:
            page = self.scrape()
            scrapes += 1
            self.assertEqual(SCRAPE_ERROR.findall(page), ["0"], page)
            values = TEMPERATURE.findall(page)
            if not values and not seen:
                continue  # before the first reading's file
            self.assertEqual(len(values), 1, page)
            seen.add(float(values[0]))
        _, stderr = reader.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(reader.returncode, 0, stderr)
        self.assertEqual(seen, {21.5, 30.0625})
        self.assertGreater(scrapes, REWRITES * 5, "too few scrapes to catch a half file")
        self.assertEqual(os.listdir(self.textfiles), ["ds18b20.prom"])
        self.assertNotIn("level=error", self.exporter.log_text())


if __name__ == "__main__":
    unittest.main()
