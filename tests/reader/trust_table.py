"""Figures, never a verdict: how far ds18b20-read's "ok" can be trusted.
Each case runs the reader on ds18b20-sim and prints one row: what the
reader printed (value and status), its exit status, and whether a wrong
value left as ok, judged against what the sim's sensors measured. Then the
time of one 12-bit reading through a 1 ms adapter latency.

Usage: trust_table.py READER SIM   (or THERMO_READER and THERMO_SIM set)
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qt"))
from desktop_session import Sensor  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_e2e import with_crc  # noqa: E402

RUN_TIMEOUT_S = 30.0
NOISE_RUNS = 30
TIMED_RUNS = 5
# Codes as the sim takes them, the CRC byte added.
DS18B20 = "28C0FFEE000001"
DS1822 = "22C0FFEE000002"
DS28EA00 = "42C0FFEE000003"
DS1825 = "3BC0FFEE000004"
DS18S20 = "10C0FFEE000005"
SECOND_DS18B20 = "28C0FFEE000007"
SERIAL_NUMBER = "01C0FFEE000008"
# A DS18B20's 12-bit step: a value this far off or more is another reading.
STEP = 1 / 16


# The 16 digits the reader prints: the 14 given and their CRC byte.
full = with_crc


class Table:
    """The reader and the sim in a folder of their own; one row a case."""

    def __init__(self, reader, sim):
        self.reader, self.sim = os.path.abspath(reader), os.path.abspath(sim)
        self.folder = tempfile.mkdtemp(prefix="ds18b20-trust-")
        self.link = os.path.join(self.folder, "COM3")
        self.env = dict(os.environ, DS18B20_COM_PATTERN=os.path.join(self.folder, "COM%d"),
                        HOME=self.folder, XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        self.sensor = None
        self.wrong_total = 0
        self.missing_runs = []

    def close(self):
        self.stop_sim()
        shutil.rmtree(self.folder, True)

    def start_sim(self, *options, celsius=25):
        self.stop_sim()
        self.sensor = Sensor(self.sim, self.link, self.folder, celsius, options=list(options))
        return self.sensor

    def stop_sim(self):
        if self.sensor is not None:
            self.sensor.stop()
            self.sensor = None
            # Its link goes with it; the next sim makes it anew.
            deadline = time.monotonic() + 5
            while os.path.lexists(self.link) and time.monotonic() < deadline:
                time.sleep(0.01)

    def run(self, *args):
        """The exit status, the json readings and standard error of one run."""
        done = subprocess.run([self.reader, "COM3", "--format", "json"] + list(args),
                              env=self.env, cwd=self.folder, capture_output=True,
                              timeout=RUN_TIMEOUT_S)
        readings = []
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            try:
                readings.append(json.loads(line))
            except ValueError:
                readings.append({"status": "unreadable: " + line})
        return done.returncode, readings, done.stderr.decode("utf-8", "replace")

    def measured(self, *codes):
        """What the sim's sensors last converted, by its trace: {code: celsius},
        and "" for the only one where codes holds one."""
        found = {}
        for line in self.sensor.trace():
            event = " ".join(line[4:]) if len(line) > 4 else ""
            for part in event.split("; "):
                words = part.split()
                if "conversion end" not in part:
                    continue
                at = words.index("end")
                who = words[0] if words[0] != "conversion" else ""
                found[who] = float(words[at + 1])
        if "" in found and len(codes) == 1:
            found[full(codes[0])] = found[""]
        if len(codes) == 1 and full(codes[0]) in found:
            found[""] = found[full(codes[0])]
        return found

    def events(self, text):
        """The sim's times of the trace lines that tell text."""
        return [float(line[0]) for line in self.sensor.trace()
                if len(line) > 4 and text in " ".join(line[4:])]

    @staticmethod
    def printed(readings):
        shown = []
        for r in readings:
            who = r.get("sensor", "")
            value = "-" if r.get("celsius") is None else "%g" % r["celsius"]
            shown.append("%s%s %s" % (who[:2] + ".." + who[-4:] + " " if who else "", value,
                                      r.get("status")))
        return "; ".join(shown) or "(nothing)"

    @staticmethod
    def wrong_ok(readings, truth):
        """The readings that say ok with a value the sensor did not measure;
        truth maps a code ("" for the plain mode) to its temperature, or to
        None where nothing it could print is right."""
        wrong = []
        for r in readings:
            if r.get("status") != "ok":
                continue
            expected = truth.get(r.get("sensor", ""), None)
            if expected is None or r.get("celsius") is None or \
                    abs(r["celsius"] - expected) >= STEP:
                wrong.append(r)
        return wrong

    def row(self, case, printed, status, wrong, note=""):
        self.wrong_total += len(wrong)
        print("%-58s | %-60s | %4s | %-3s%s" % (case, printed, status, "yes" if wrong else "no",
                                                " | " + note if note else ""), flush=True)

    def case(self, name, body):
        try:
            body()
        except Exception as error:  # a case that cannot run is a row, not the end
            self.row(name, "could not run: %s" % str(error).splitlines()[0][:120], "-", [])

    # --- the cases -------------------------------------------------------

    def ds18s20_alone(self):
        self.start_sim("--sensor", DS18S20 + ":25.06")
        for mode, args in (("plain", []), ("--sensor", ["--sensor", full(DS18S20)]),
                           ("--all", ["--all"])):
            status, readings, _ = self.run(*args)
            truth = self.measured(DS18S20)
            self.row("DS18S20 alone at 25.06 °C, %s" % mode, self.printed(readings), status,
                     self.wrong_ok(readings, truth), "the sim converted %g" % truth.get("", 0))

    def five_families(self):
        temps = {DS18B20: 21.5, DS1822: -10.125, DS28EA00: 37.5, DS1825: 100.125,
                 DS18S20: 25.0625}
        options = []
        for code, celsius in temps.items():
            options += ["--sensor", "%s:%s" % (code, celsius)]
        self.start_sim(*options, "--sensor", SERIAL_NUMBER)
        status, readings, stderr = self.run("--all")
        truth = self.measured()
        right = sum(1 for r in readings if r.get("status") == "ok" and
                    abs(r["celsius"] - truth.get(r["sensor"], 1e9)) < STEP)
        told = stderr.count("%s: family 01, not a thermometer; left out" % full(SERIAL_NUMBER))
        listed = any(r.get("sensor") == full(SERIAL_NUMBER) for r in readings)
        self.row("five families and a DS2401-like 0x01, --all",
                 "%d of 5 ok and right; 0x01 %s, told left out %d time(s)"
                 % (right, "in the output" if listed else "left out", told), status,
                 self.wrong_ok(readings, truth), self.printed(readings))

    def slow_sensor(self):
        self.start_sim("--sensor", DS18B20 + ":23.4375", "--model", full(DS18B20) + "=slow=1.3")
        status, readings, _ = self.run("--sensor", full(DS18B20))
        converts, ends = self.events("Convert T"), self.events("conversion end")
        took = "conversion %.0f ms" % ((ends[-1] - converts[-1]) * 1000) if ends else "no end"
        self.row("a conversion of 975 ms (slow 1.3), --sensor", self.printed(readings), status,
                 self.wrong_ok(readings, self.measured(DS18B20)), took)

    def stuck_sensor(self):
        self.start_sim("--sensor", DS18B20 + ":21.5", "--sensor", SECOND_DS18B20 + ":-5.5",
                       "--model", full(SECOND_DS18B20) + "=stuck")
        status, readings, _ = self.run("--all")
        # The stuck one never measures: nothing it could print is right.
        truth = {full(DS18B20): self.measured().get(full(DS18B20)), full(SECOND_DS18B20): None}
        self.row("a conversion that never ends (stuck) beside one, --all",
                 self.printed(readings), status, self.wrong_ok(readings, truth))

    def clone_at_9_bits(self):
        self.start_sim("--sensor", DS18B20 + ":19.5", "--sensor", SECOND_DS18B20 + ":21.0625",
                       "--model", full(SECOND_DS18B20) + "=clone")
        started = time.monotonic()
        status, readings, stderr = self.run("--all", "--resolution", "9", "--count", "2",
                                            "--every", "1")
        took = time.monotonic() - started
        truth = self.measured()
        told = stderr.count("kept 12 bits where 9 were written")
        # From each round's Convert T to the first Read Scratchpad after it.
        converts, reads = self.events("Convert T"), self.events("Read Scratchpad")
        waits = ["%.0f" % ((min(r for r in reads if r > c) - c) * 1000) for c in converts
                 if any(r > c for r in reads)]
        self.row("--resolution 9 beside a clone that keeps 12 bits, 2 rounds",
                 self.printed(readings), status, self.wrong_ok(readings, truth),
                 "kept 12 told %d time(s); read %s ms after Convert T; 2 rounds in %.2f s"
                 % (told, "/".join(waits), took))

    def dropouts(self):
        self.start_sim("--sensor", DS18B20 + ":21.5", "--sensor", SECOND_DS18B20 + ":85")
        program = subprocess.Popen([self.reader, "COM3", "--format", "json", "--all",
                                    "--every", "1", "--count", "6"], env=self.env,
                                   cwd=self.folder, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            # The first inside the first round's conversion, which it loses.
            deadline = time.monotonic() + RUN_TIMEOUT_S
            while not self.events("Convert T") and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.3)
            self.sensor.command("dropout " + full(DS18B20))
            time.sleep(0.8)
            self.sensor.command("dropout " + full(DS18B20))
            stdout, _ = program.communicate(timeout=RUN_TIMEOUT_S)
        finally:
            program.kill()
            program.wait()
        readings = [json.loads(line) for line in stdout.decode().splitlines()]
        truth = self.measured()
        lost = len(self.events("control dropout"))
        # 21.5 °C is 0x0158 and the power-on 85 °C 0x0550: reads of the value
        # a drop-out left, which the reader must convert again.
        power_on = sum(1 for line in self.sensor.trace() if len(line) > 4
                       for part in line[4].split("; ")
                       if part.startswith(full(DS18B20)) and "sent 0x50 (scratchpad 0)" in part)
        statuses = {}
        for r in readings:
            key = "%s %s" % ("%g" % r["celsius"] if r.get("celsius") is not None else "-",
                             r["status"])
            statuses.setdefault(r["sensor"][-4:], {}).setdefault(key, 0)
            statuses[r["sensor"][-4:]][key] += 1
        shown = "; ".join("..%s: %s" % (who, ", ".join("%s x%d" % i for i in got.items()))
                          for who, got in statuses.items())
        self.row("two supply drop-outs 0.8 s apart in a 6-round loop (and one at 85)",
                 shown, program.returncode, self.wrong_ok(readings, truth),
                 "%d drop-outs; its power-on 85 read %d time(s); %d Convert T for 6 rounds"
                 % (lost, power_on, len(self.events("Convert T"))))

    def register_7fff(self):
        self.start_sim("--sensor", DS18B20 + ":21.5")
        self.sensor.command("register %s 7FFF" % full(DS18B20))
        status, readings, _ = self.run("--sensor", full(DS18B20))
        self.row("a register of 0x7FFF, --sensor", self.printed(readings), status,
                 self.wrong_ok(readings, {full(DS18B20): None}))

    def noise(self):
        self.start_sim("--sensor", DS18B20 + ":-10.125", "--noise", "3", "--seed", "7")
        tally, wrong, statuses, retries = {}, [], [], 0
        for run in range(NOISE_RUNS):
            args = [] if run % 2 == 0 else ["--sensor", full(DS18B20)]
            seen = len(self.sensor.trace())
            status, readings, stderr = self.run(*args)
            statuses.append(status)
            if any(r.get("status") == "nosensor" for r in readings):
                self.told_missing(args, status, readings, stderr, self.sensor.trace()[seen:])
            for r in readings:
                retries += r.get("retries", 0)
                key = r.get("status")
                if key == "ok":
                    key = "ok, right" if abs(r["celsius"] + 10.125) < STEP else "ok, WRONG"
                tally[key] = tally.get(key, 0) + 1
            wrong += self.wrong_ok(readings, {"": -10.125, full(DS18B20): -10.125})
        shown = ", ".join("%s %d" % item for item in sorted(tally.items()))
        exits = ", ".join("%d x%d" % (s, statuses.count(s)) for s in sorted(set(statuses)))
        self.row("line noise 3 %%, %d runs (plain and --sensor in turn)" % NOISE_RUNS, shown,
                 "-", wrong, "exits %s; nosensor %d; retries %d"
                 % (exits, tally.get("nosensor", 0), retries))

    def told_missing(self, args, status, readings, stderr, trace):
        """Noise taken for a missing sensor: the run, what it said and the
        garbled echoes the sim noted, printed after the table."""
        garbled = [" ".join(line) for line in trace if len(line) > 4 and "[" in line[4]]
        self.missing_runs.append(
            "ds18b20-read COM3 --format json %s  (sim: --noise 3 --seed 7)\n"
            "  exit %d; stdout: %s\n  stderr: %s\n  %d garbled echoes in its %d trace lines; "
            "the last: %s" % (" ".join(args), status, json.dumps(readings, ensure_ascii=False),
                              stderr.strip(), len(garbled), len(trace),
                              garbled[-1] if garbled else "-"))

    def figure_at_1_ms(self):
        self.start_sim("--sensor", DS18B20 + ":18.25", "--latency", "1")
        times = []
        for _ in range(TIMED_RUNS):
            started = time.monotonic()
            status, readings, _ = self.run()
            times.append(time.monotonic() - started)
            if status != 0:
                raise RuntimeError("the reading failed: %s" % self.printed(readings))
        print("one 12-bit reading at 1 ms latency, start to exit, median of %d: %.0f ms "
              "(goal: at most 750 + 60 = 810 ms; fastest %.0f, slowest %.0f)"
              % (TIMED_RUNS, statistics.median(times) * 1000, min(times) * 1000,
                 max(times) * 1000), flush=True)


def main(reader, sim):
    table = Table(reader, sim)
    try:
        print("%-58s | %-60s | %4s | %s" % ("case", "printed (value status)", "exit",
                                            "wrong value as ok"))
        for name, body in [
            ("DS18S20 alone at 25.06 °C", table.ds18s20_alone),
            ("five families and a DS2401-like 0x01, --all", table.five_families),
            ("a conversion of 975 ms (slow 1.3)", table.slow_sensor),
            ("a conversion that never ends (stuck)", table.stuck_sensor),
            ("--resolution 9 beside a clone that keeps 12 bits", table.clone_at_9_bits),
            ("two supply drop-outs 0.8 s apart in a loop", table.dropouts),
            ("a register of 0x7FFF", table.register_7fff),
            ("line noise 3 %", table.noise),
        ]:
            table.case(name, body)
        print("wrong values as ok in all: %d" % table.wrong_total)
        for run in table.missing_runs:
            print("noise told as a missing sensor: " + run)
        table.case("one 12-bit reading at 1 ms latency", table.figure_at_1_ms)
    finally:
        table.close()
    return 0


if __name__ == "__main__":
    args = sys.argv[1:] or [os.environ.get("THERMO_READER", ""), os.environ.get("THERMO_SIM", "")]
    if len(args) != 2 or not all(args):
        sys.exit(__doc__)
    sys.exit(main(*args))
