"""ds18b20-read against the sensors people own, on the virtual bus: a value is
`ok` only when that sensor measured it. Other families, clones, conversions
slower than the datasheet or never ending, values that are no measurement,
supply drop-outs and a noisy line, each through the outlets that tell it.

Run as reader_e2e.py is (THERMO_READER, THERMO_SIM, THERMO_WINE).
"""

import csv
import io
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_e2e import ReaderFixture, conversions, samples  # noqa: E402
from bus_e2e import DS1825, DS18S20, DS2401, FIRST, MAX31850, SECOND  # noqa: E402

BAD_READING = 3


class MeasuredTest(ReaderFixture):
    def json_lines(self, done):
        return [json.loads(line) for line in self.text(done.stdout).splitlines()]

    def test_a_ds18s20_reads_its_own_temperature_in_every_mode(self):
        sensor = self.sensor(options=["--sensor", DS18S20 + ":25.0625"])
        for celsius in (25.0625, -10.125):
            sensor.command("temp %g" % celsius)
            for mode in ([], ["--sensor", DS18S20], ["--all"]):
                with self.subTest(celsius=celsius, mode=mode):
                    done = self.run_reader("COM3", "--format", "json", *mode)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    [reading] = self.json_lines(done)
                    self.assertEqual((reading["celsius"], reading["status"], reading["part"]),
                                     (celsius, "ok", "DS18S20"))
        done = self.run_reader("COM3")
        self.assertEqual(self.text(done.stdout).splitlines(), ["-10.1 °C"])

    def test_list_names_each_part_the_two_of_family_3b_by_what_they_say(self):
        self.sensor(options=["--sensor", DS1825, "--sensor", MAX31850, "--sensor", DS2401,
                             "--model", MAX31850 + "=max31850"])
        done = self.run_reader("COM3", "--list", "--format", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted((r["sensor"], r["part"]) for r in self.json_lines(done)),
                         sorted([(DS1825, "DS1825"), (MAX31850, "MAX31850"), (DS2401, None)]))

    def test_a_conversion_slower_than_its_datasheet_is_never_read_stale(self):
        # 975 ms, 1.3 times the 750 ms bound: the register still holds the
        # power-on value, then the reading before, until it ends.
        sensor = self.sensor(30, options=["--sensor", FIRST + ":30", "--model", FIRST + "=slow=1.3"])
        for celsius in (30, 31.5):
            sensor.command("temp %g" % celsius)
            done = self.run_reader("COM3", "--sensor", FIRST, "--format", "json")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual([(r["celsius"], r["status"]) for r in self.json_lines(done)],
                             [(celsius, "ok")])

    def test_a_conversion_that_never_ends_fails_that_sensor_alone_in_each_outlet(self):
        sensor = self.sensor(options=["--sensor", FIRST + ":30", "--sensor", SECOND + ":20",
                                      "--model", FIRST + "=stuck"])
        done = self.run_reader("COM3", "--all", "--format", "json")
        self.assertEqual(done.returncode, BAD_READING, done.stderr)
        readings = {r["sensor"]: r for r in self.json_lines(done)}
        self.assertEqual((readings[FIRST]["celsius"], readings[FIRST]["status"]), (None, "unfinished"))
        self.assertEqual((readings[SECOND]["celsius"], readings[SECOND]["status"]), (20, "ok"))
        self.assertIn(FIRST + ": the conversion did not end", self.text(done.stderr))
        # The others were converted again alone, and read from that conversion.
        self.assertEqual(len(conversions(sensor)), 1 + 2)
        done = self.run_reader("COM3", "--all", "--format", "prometheus")
        self.assertEqual(done.returncode, BAD_READING, done.stderr)
        found = samples(self.text(done.stdout))
        stuck = 'port="COM3",sensor="%s"' % FIRST
        self.assertNotIn("ds18b20_temperature_celsius{%s}" % stuck, found)
        self.assertEqual(found["ds18b20_reading_ok{%s}" % stuck], 0)
        self.assertEqual(found['ds18b20_readings_total{%s,status="unfinished"}' % stuck], 1)
        # Alone on its port, in the plain mode.
        sensor.command("remove " + SECOND)
        done = self.run_reader("COM3", "--format", "csv")
        self.assertEqual(done.returncode, BAD_READING, done.stderr)
        [row] = list(csv.DictReader(io.StringIO(self.text(done.stdout))))
        self.assertEqual((row["celsius"], row["status"]), ("", "unfinished"))

    def test_a_clone_that_keeps_its_resolution_is_waited_for_and_told_once(self):
        self.sensor(options=["--sensor", FIRST + ":30.0625", "--sensor", SECOND + ":20.0625",
                             "--model", FIRST + "=clone"])
        done = self.run_reader("COM3", "--all", "--resolution", "9", "--every", "1", "--count", "2",
                               "--format", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        readings = self.json_lines(done)
        self.assertEqual(len(readings), 4)
        for r in readings:
            # The clone read whole after its 12-bit conversion; the other at 9 bits.
            expected = (30.0625, 12) if r["sensor"] == FIRST else (20, 9)
            self.assertEqual((r["celsius"], r["resolution"], r["status"]), expected + ("ok",))
        self.assertEqual(self.text(done.stderr).count("kept 12 bits where 9 were written"), 1)

    def test_values_that_are_no_measurement_are_never_a_temperature(self):
        cases = [  # what, sim options, commands, status, words
            ("a register of 7FFF", ["--sensor", FIRST], ["register 7FFF"], "range",
             "the value 2047.9375 °C is outside what the DS18B20 measures"),
            ("an open thermocouple", ["--sensor", MAX31850 + ":300", "--model", MAX31850 + "=max31850"],
             ["thermocouple %s open" % MAX31850], "fault", "thermocouple open circuit"),
            ("a DS18S20 whose COUNT_PER_C is 0", ["--sensor", DS18S20],
             ["countperc %s 0" % DS18S20], "invalid",
             "COUNT_PER_C is 0: no temperature can be computed"),
        ]
        for what, options, commands, status, words in cases:
            with self.subTest(what):
                sensor = self.sensor(options=options)
                for command in commands:
                    sensor.command(command)
                done = self.run_reader("COM3", "--all")
                self.assertEqual((done.returncode, done.stdout), (BAD_READING, b""))
                self.assertIn(words, self.text(done.stderr))
                if commands[0].startswith("register"):
                    sensor.command(commands[0])  # once: the next conversion stores it
                done = self.run_reader("COM3", "--all", "--format", "json")
                self.assertEqual(done.returncode, BAD_READING, done.stderr)
                [reading] = self.json_lines(done)
                self.assertEqual((reading["celsius"], reading["status"], reading["message"]),
                                 (None, status, words))
                sensor.stop()

    def test_two_supply_drop_outs_never_pass_85_off_as_measured(self):
        sensor = self.sensor(30, options=["--sensor", FIRST + ":30"])

        def drop_twice():
            # In the first conversion, and 0.8 s later in the one that confirms it.
            time.sleep(0.3)
            sensor.command("dropout")
            time.sleep(0.8)
            sensor.command("dropout")

        dropper = threading.Thread(target=drop_twice)
        dropper.start()
        done = self.run_reader("COM3", "--sensor", FIRST, "--format", "json")
        dropper.join()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([(r["celsius"], r["status"]) for r in self.json_lines(done)], [(30, "ok")])
        # The power-on value was read twice and converted again each time.
        self.assertEqual(len(conversions(sensor)), 3)

    def test_noise_is_read_again_and_told_as_noise_never_as_a_missing_sensor(self):
        self.sensor(options=["--sensor", FIRST + ":30", "--sensor", SECOND + ":20",
                             "--noise", "3", "--seed", "7"])
        truth = {FIRST: 30, SECOND: 20}
        statuses = []
        retried = 0
        for _ in range(8):
            for mode in (["--all"], ["--sensor", FIRST, "--sensor", SECOND]):
                done = self.run_reader("COM3", "--format", "json", *mode)
                for r in self.json_lines(done):
                    statuses.append(r["status"])
                    retried += r.get("retries", 0)
                    if r["status"] == "ok":
                        self.assertEqual(r["celsius"], truth[r["sensor"]], r)
        self.assertNotIn("nosensor", statuses)
        self.assertIn("ok", statuses)
        self.assertGreater(retried, 0)
        self.assertLessEqual(set(statuses), {"ok", "crc", "exchange"})


if __name__ == "__main__":
    unittest.main()
