"""ds18b20-read on a bus of virtual sensors: --list, --all and --sensor in
each format read back by Python's csv and json parsers, exit statuses, one
conversion a round, and sensors taken off and put back during a loop.

Run as reader_e2e.py is (THERMO_READER, THERMO_SIM, THERMO_WINE).
"""

import csv
import io
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_e2e import NO_SENSOR, RUN_TIMEOUT_S, ReaderFixture, events  # noqa: E402

# Codes as the simulator takes them; it adds the CRC byte to 14 digits.
FIRST = "288D7C6B5A010023"
SECOND = "2801000000000029"
DS18S20 = "10AA000000000068"
ABSENT = "2802000000000070"


class BusTest(ReaderFixture):
    def bus(self, *sensors):
        options = []
        for sensor in sensors:
            options += ["--sensor", sensor]
        return self.sensor(options=options)

    def test_list_in_each_format(self):
        self.bus(FIRST + ":20", SECOND, DS18S20)
        # The search order: bit 0 of each code first, 0 before 1.
        expected = [(DS18S20, "DS18S20"), (FIRST, "DS18B20"), (SECOND, "DS18B20")]
        expected.sort(key=lambda item: bin(int(item[0], 16))[::-1])
        done = self.run_reader("COM3", "--list")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = self.text(done.stdout).splitlines()
        self.assertEqual(sorted(lines), sorted("%s %s" % item for item in expected))
        done = self.run_reader("COM3", "--list", "--format", "csv")
        rows = list(csv.DictReader(io.StringIO(self.text(done.stdout))))
        self.assertEqual(sorted((r["sensor"], r["family"], r["part"], r["port"]) for r in rows),
                         sorted((c, c[:2], p, "COM3") for c, p in expected))
        done = self.run_reader("COM3", "--list", "--format", "json")
        found = [json.loads(line) for line in self.text(done.stdout).splitlines()]
        self.assertEqual([f["sensor"] for f in found], [r["sensor"] for r in rows])

    def test_list_of_an_empty_bus_gives_2(self):
        self.sensor(options=["--sensors", "0"])
        done = self.run_reader("COM3", "--list")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")
        self.assertIn(NO_SENSOR, self.text(done.stderr))

    def test_all_in_each_format_in_one_conversion(self):
        sensor = self.bus(FIRST + ":-10.125", SECOND + ":23.4", DS18S20)
        done = self.run_reader("COM3", "--all")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(self.text(done.stdout).splitlines()),
                         sorted([FIRST + ": -10.1 °C", SECOND + ": 23.4 °C"]))
        done = self.run_reader("COM3", "--all", "--format", "csv")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = list(csv.reader(io.StringIO(self.text(done.stdout))))
        self.assertEqual(rows[0], ["time", "port", "sensor", "celsius", "status"])
        self.assertEqual(sorted(r[1:] for r in rows[1:]),
                         sorted([["COM3", FIRST, "-10.1250", "ok"], ["COM3", SECOND, "23.3750", "ok"]]))
        done = self.run_reader("COM3", "--all", "--format", "json")
        readings = [json.loads(line) for line in self.text(done.stdout).splitlines()]
        self.assertEqual(sorted((r["sensor"], r["celsius"]) for r in readings),
                         sorted([(FIRST, -10.125), (SECOND, 23.375)]))
        self.assertEqual([list(r)[:3] for r in readings], [["time", "port", "sensor"]] * 2)
        # Three rounds, each one conversion for every sensor at once.
        self.assertEqual(len([e for _, e in events(sensor) if "Convert T" in e]), 3)

    def test_sensor_given_present_and_absent(self):
        self.bus(FIRST + ":21.5", SECOND)
        done = self.run_reader("COM3", "--sensor", FIRST.lower(), "--sensor", ABSENT,
                               "--format", "json")
        self.assertEqual(done.returncode, 2)
        readings = [json.loads(line) for line in self.text(done.stdout).splitlines()]
        self.assertEqual([(r["sensor"], r["status"]) for r in readings],
                         [(FIRST, "ok"), (ABSENT, "nosensor")])
        self.assertEqual(readings[0]["celsius"], 21.5)
        self.assertIsNone(readings[1]["celsius"])
        self.assertIn(ABSENT + ": " + NO_SENSOR, self.text(done.stderr))
        done = self.run_reader("COM3", "--sensor", FIRST)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.text(done.stdout).splitlines(), [FIRST + ": 21.5 °C"])

    def test_plain_reading_of_a_crowded_bus_names_all(self):
        self.bus(FIRST + ":25", SECOND + ":-10")
        done = self.run_reader("COM3")
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stdout, b"")
        self.assertIn("--all", self.text(done.stderr))
        self.assertIn("2 devices", self.text(done.stderr))

    def test_a_sensor_removed_and_added_during_a_loop(self):
        sensor = self.bus(FIRST + ":20", SECOND + ":30")
        program = self.start_reader("COM3", "--all", "--every", "1", "--count", "12",
                                    "--format", "json")
        self.addCleanup(program.communicate)
        self.addCleanup(program.kill)
        rounds = self.rounds(program)
        both = {FIRST: 20, SECOND: 30}
        self.assertEqual(self.round_like(rounds, both), both)
        sensor.command("remove " + SECOND)
        self.assertEqual(self.round_like(rounds, {FIRST: 20}), {FIRST: 20})
        sensor.command("add %s:31.5" % SECOND)
        back = {FIRST: 20, SECOND: 31.5}
        self.assertEqual(self.round_like(rounds, back), back)

    # A round's lines share their time stamp; rounds are a second apart.
    def rounds(self, program):
        current, stamp = {}, None
        for line in program.stdout:
            reading = json.loads(line)
            if stamp is not None and reading["time"] != stamp:
                yield current
                current = {}
            stamp = reading["time"]
            current[reading["sensor"]] = reading["celsius"]

    # The first round that read expected; a round under way when the bus
    # changed may still show the bus before.
    def round_like(self, rounds, expected):
        deadline = time.monotonic() + RUN_TIMEOUT_S
        for found in rounds:
            if found == expected or time.monotonic() > deadline:
                return found
        return None


if __name__ == "__main__":
    unittest.main()
