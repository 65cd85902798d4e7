"""ds18b20-read beside independent 1-Wire programs on one virtual bus: OWFS's
owserver (its passive serial adapter, read with owread) and digitemp_DS9097
drive a UART adapter the way the reader does, so on ds18b20-sim's
pseudo-terminal all of them must read every thermometer family to the same
temperature. A lost echo planted in one scratchpad read is read again, and
counted as one retry of that sensor alone.

Run as reader_e2e.py is (THERMO_READER, THERMO_SIM). A peer that is not
installed skips its test, saying which packages bring it.
"""

import collections
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_e2e import RUN_TIMEOUT_S, ReaderFixture, samples  # noqa: E402
import servers  # noqa: E402
from bus_e2e import with_crc  # noqa: E402


# The 16 digits the reader prints: the 14 given and their CRC byte.
full_code = with_crc


def owfs_path(code14):
    """OWFS's name for a device: family, a dot, the serial number."""
    return code14[:2] + "." + code14[2:]


# Each family the reader knows, three temperatures or more each, a negative
# one among them, every one a value the part can hold: (part, code, the
# sim's options for it, the temperatures, read by OWFS, read by digitemp).
# OWFS 3.2p4 takes a MAX31850 for a DS1825 and gives its cold junction's
# 25 °C as both its temperature and its thermocouple; digitemp 3.7.2 finds
# no device of family 0x3B at all. Those stay on the bus for the reader.
Family = collections.namedtuple("Family", "part code model temperatures owfs digitemp")
FAMILIES = [Family(*row) for row in [
    ("DS18B20", "28C0FFEE000001", [], [23.4375, -10.125, 125], True, True),
    ("DS1822", "22C0FFEE000002", [], [0.0625, -0.5, 60.25], True, True),
    # Its range is -40 to +85 °C.
    ("DS28EA00", "42C0FFEE000003", [], [84.9375, -40, 37.5], True, True),
    ("DS1825", "3BC0FFEE000004", [], [18.75, -55, 100.125], True, False),
    # To 1/16 °C from COUNT_REMAIN, not only the half degrees of its register.
    ("DS18S20", "10C0FFEE000005", [], [25.0625, -10.125, 0.4375], True, True),
    # A thermocouple's quarter degrees; the same family code as the DS1825.
    ("MAX31850", "3BC0FFEE000006", ["--model", full_code("3BC0FFEE000006") + "=max31850"],
     [25.25, -10.25, 400.75], False, False),
]]
ROUNDS = 3


def missing(*programs):
    return [p for p in programs if shutil.which(p) is None]


class PeersTest(ReaderFixture):
    def bus(self, families, options=()):
        args = list(options)
        for family in families:
            args += ["--sensor", family.code] + family.model
        return self.sensor(options=args)

    def set_round(self, sensor, families, index):
        truth = {}
        for family in families:
            code = full_code(family.code)
            sensor.command("temp %s %s" % (code, family.temperatures[index]))
            truth[code] = family.temperatures[index]
        return truth

    def reader_round(self):
        """{sensor: (celsius, status)} of one --all reading."""
        done = self.run_reader("COM3", "--all", "--format", "json")
        readings = [json.loads(line) for line in self.text(done.stdout).splitlines()]
        return {r["sensor"]: (r["celsius"], r["status"]) for r in readings}, done

    def test_owfs_reads_every_family_as_the_reader_does(self):
        absent = missing("owserver", "owread")
        if absent:
            self.skipTest("%s not installed (Debian: owserver ow-shell)" % ", ".join(absent))
        # A USB adapter's latency timer at its lowest, 1 ms.
        sensor = self.bus(FAMILIES, options=["--latency", "1"])
        for index in range(ROUNDS):
            truth = self.set_round(sensor, FAMILIES, index)
            with self.subTest(round=index):
                read, done = self.reader_round()
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read, {code: (celsius, "ok") for code, celsius in truth.items()})
                owfs = self.owfs_temperatures([f.code for f in FAMILIES if f.owfs])
                self.assertEqual(owfs, {f.code: truth[full_code(f.code)]
                                        for f in FAMILIES if f.owfs})
        # OWFS names the parts the reader decodes them as.
        types = self.owfs_read(["%s/type" % owfs_path(f.code) for f in FAMILIES if f.owfs])
        self.assertEqual(types, [f.part for f in FAMILIES if f.owfs])

    def owfs_temperatures(self, codes):
        values = self.owfs_read(["uncached/%s/temperature" % owfs_path(c) for c in codes])
        return {code: float(value) for code, value in zip(codes, values)}

    def owfs_read(self, paths):
        """What owread prints for each path, from an owserver on the sim's
        port started for these reads alone: while it runs it holds the port."""
        port = servers.free_port()
        server = servers.Server(
            ["owserver", "--passive=" + self.link, "-p", "%s:%d" % (servers.LOOPBACK, port),
             "--foreground", "--error_level=1"],
            port, os.path.join(self.folder, "owserver.log"))
        self.addCleanup(server.stop)
        server.start()
        try:
            found = []
            for path in paths:
                done = subprocess.run(["owread", "-s", "%s:%d" % (servers.LOOPBACK, port),
                                       "/" + path], capture_output=True, timeout=RUN_TIMEOUT_S)
                text = done.stdout.decode("utf-8", "replace").strip()
                self.assertEqual(done.returncode, 0, (path, done.stderr, server.log_text()))
                found.append(text)
            return found
        finally:
            server.stop()

    def test_digitemp_reads_its_families_as_the_reader_does(self):
        absent = missing("digitemp_DS9097")
        if absent:
            self.skipTest("digitemp_DS9097 not installed (Debian: digitemp)")
        sensor = self.bus(FAMILIES)
        config = os.path.join(self.folder, "digitemp.conf")
        # Its search, which writes the list of devices it then reads.
        done = self.digitemp("-s", self.link, "-i")
        listed = dict(line.split(" : ", 1) for line in done.splitlines()
                      if re.match(r"^[0-9A-F]{16} : ", line))
        known = [f for f in FAMILIES if f.digitemp]
        self.assertEqual(set(listed), {full_code(f.code) for f in known}, done)
        self.assertTrue(os.path.exists(config))
        for index in range(ROUNDS):
            truth = self.set_round(sensor, FAMILIES, index)
            with self.subTest(round=index):
                read, done = self.reader_round()
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read, {code: (celsius, "ok") for code, celsius in truth.items()})
                lines = self.digitemp("-a", "-o%R %.4C").splitlines()
                digitemp = {line.split()[0]: float(line.split()[1]) for line in lines
                            if re.match(r"^[0-9A-F]{16} -?[0-9.]+$", line)}
                self.assertEqual(digitemp, {full_code(f.code): truth[full_code(f.code)]
                                            for f in known}, lines)

    def digitemp(self, *args):
        # A conversion's wait of 800 ms: a 12-bit one's 750 ms and a margin.
        done = subprocess.run(["digitemp_DS9097", "-q", "-r", "800", "-c",
                               os.path.join(self.folder, "digitemp.conf")] + list(args),
                              cwd=self.folder, capture_output=True, timeout=RUN_TIMEOUT_S)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("utf-8", "replace")

    def test_a_lost_echo_in_a_scratchpad_read_is_one_retry_of_that_sensor(self):
        # Powered from the bus, a sensor answers no look while it converts:
        # the reader waits the whole time, and each reading sends the same
        # bytes, so one clean run shows where a later one's bytes fall.
        pair = [f for f in FAMILIES if f.part in ("DS18B20", "DS18S20")]
        sensor = self.bus(pair, options=["--parasite"])
        truth = self.set_round(sensor, pair, 0)
        target = full_code(pair[1].code)
        other = full_code(pair[0].code)
        cases = [  # the format, its retries of each sensor in each reading, those
            # of the reading that lost an echo and of the one after it: a
            # counter keeps its one, a JSON line tells its own reading's.
            ("prometheus", self.retries_in_prometheus, [{other: 0, target: 1}] * 2),
            ("json", self.retries_in_json, [{other: 0, target: 1}, {other: 0, target: 0}]),
        ]
        for form, retries_of, expected in cases:
            with self.subTest(format=form):
                args = ["COM3", "--sensor", other, "--sensor", target, "--count", "2",
                        "--every", "1", "--format", form]
                seen = len(sensor.trace())
                clean = self.run_reader(*args)
                self.assertEqual(clean.returncode, 0, clean.stderr)
                readings, counts = retries_of(self.text(clean.stdout))
                self.assertEqual(readings, [truth] * 2)
                self.assertEqual(counts, [{other: 0, target: 0}] * 2)
                # A slot in the middle of the target's first data byte in
                # the first reading.
                lines = [t for t in sensor.trace()[seen:] if len(t) >= 4 and t[1] != "-"]
                firsts = [i for i, f in enumerate(lines)
                          if "sent" in f[-1] and "(scratchpad 0)" in f[-1]]
                self.assertEqual(len(firsts), 4, lines)
                slot = firsts[1] - 4
                seen = len(sensor.trace())
                sensor.command("drop %d" % (slot + 1))
                done = self.run_reader(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = [t for t in sensor.trace()[seen:] if len(t) >= 4 and t[1] != "-"]
                lost = [i for i, f in enumerate(lines) if "[echo lost]" in f[-1]]
                self.assertEqual(lost, [slot], lines[slot - 80:slot + 8])
                readings, counts = retries_of(self.text(done.stdout))
                self.assertEqual(readings, [truth] * 2)
                self.assertEqual(counts, expected)
                # That sensor's scratchpad was read once more, and nothing else.
                self.assertEqual(sum("Read Scratchpad" in f[-1] for f in lines), 5)

    def retries_in_prometheus(self, output):
        readings, counts = [], []
        for exposition in output.split("# HELP ds18b20_temperature_celsius")[1:]:
            found = samples("# HELP ds18b20_temperature_celsius" + exposition)
            celsius, retries = {}, {}
            for series, value in found.items():
                sensor = series.split('sensor="', 1)[-1].split('"', 1)[0]
                if series.startswith("ds18b20_temperature_celsius{"):
                    celsius[sensor] = value
                elif series.startswith("ds18b20_read_retries_total{"):
                    retries[sensor] = value
            readings.append(celsius)
            counts.append(retries)
        return readings, counts

    def retries_in_json(self, output):
        readings, counts = [], []
        for line in output.splitlines():
            reading = json.loads(line)
            if not counts or reading["sensor"] in counts[-1]:
                readings.append({})
                counts.append({})
            self.assertEqual(reading["status"], "ok", line)
            readings[-1][reading["sensor"]] = reading["celsius"]
            # Told where there were any.
            counts[-1][reading["sensor"]] = reading.get("retries", 0)
            self.assertNotEqual(reading.get("retries"), 0, line)
        return readings, counts

if __name__ == "__main__":
    unittest.main()
