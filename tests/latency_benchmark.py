"""Processor time per cycle and cycle period of the Linux program and of the
Windows program under Wine, against the virtual sensor whose echoes come L ms
late as through a USB adapter's latency timer; and what ds18b20-read takes
for a reading, a search and a bus round at each latency, side by side with
another build of it (an older one, whose slots go one at a time), and the
Windows build's under Wine. Prints figures, never fails: a figure it cannot
take reads "n/a", a run that did not read "fails".

usage: latency_benchmark.py --sim SIM [--linux PROGRAM] [--windows EXE
                            --wine-root ROOT] [--cycles N] [--label TEXT]
                            [--reader READER [--old-reader READER]
                             [--windows-reader EXE [--old-windows-reader EXE]]]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "qt"))
from desktop_session import DesktopSession, Sensor, wait_for  # noqa: E402

LATENCIES_MS = (0, 1, 4, 16)
# Each bit slot is one 10-bit frame at 115200 baud.
SLOT_MS = 10 / 115.2
SLOTS_PER_CYCLE = 104
# One deadline covers a byte's eight slots.
BYTE_DEADLINE_MS = 100
# A reset's frame at 9600 baud, and the 2 ms look that finds its echo.
RESET_MS = 2.0
PAUSE_AND_CONVERSION_MS = 1000.0


def expected_period_ms(latency_ms):
    return PAUSE_AND_CONVERSION_MS + 2 * RESET_MS + SLOTS_PER_CYCLE * (latency_ms + SLOT_MS)


def process_cpu_ns(pid):
    """Processor time of all the threads of a process so far."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
    except OSError:
        return None
    return total


def resets(sensor):
    return [float(line[0]) for line in sensor.trace() if line[-1].startswith("reset")]


def measure(sensor, pids, cycles):
    """(processor ms per cycle for each pid, median cycle period in ms)."""
    # Two resets make one cycle, whichever of the two comes first.
    seen = len(resets(sensor))
    if not wait_for(lambda: len(resets(sensor)) >= seen + 2, 15, 0.05):
        return None, None
    begin = len(resets(sensor))
    cpu_before = {pid: process_cpu_ns(pid) for pid in pids}
    wait_for(lambda: len(resets(sensor)) >= begin + 2 * cycles, 4 * cycles + 10, 0.05)
    cpu_after = {pid: process_cpu_ns(pid) for pid in pids}
    times = resets(sensor)[begin:]
    done = (len(times) - 1) // 2
    if done < 1:
        return None, None
    cpu = {pid: (cpu_after[pid] - cpu_before[pid]) / 1e6 / done
           for pid in pids if cpu_before[pid] is not None and cpu_after[pid] is not None}
    periods = [(b - a) * 1000 for a, b in zip(times, times[2:])]
    return cpu, statistics.median(periods)


def print_row(latency_ms, cpu_ms, period_ms, extra=""):
    expected = expected_period_ms(latency_ms)
    if 8 * (latency_ms + SLOT_MS) > BYTE_DEADLINE_MS:
        extra += "   every byte misses its deadline"
    if cpu_ms is None or period_ms is None:
        print("  %5d ms | n/a" % latency_ms)
        return
    print("  %5d ms | %8.2f ms | %8.1f ms | %8.1f ms | %+6.1f %%%s" % (
        latency_ms, cpu_ms, period_ms, expected, 100 * (period_ms / expected - 1), extra))


def print_header(title):
    print(title)
    print("  latency  | CPU/cycle   | period      | expected    | off")


def run_linux(program, sim, cycles):
    session = DesktopSession(program, sim)
    try:
        sensor = session.sensor(0, 22.5)
        session.remember(b"Port = COM0\r\n")
        folder = os.path.join(session.folder, "program")
        started = session.start_program(folder, folder, accessibility=False)
        for latency in LATENCIES_MS:
            sensor.command("latency %d" % latency)
            cpu, period = measure(sensor, [started.pid], cycles)
            print_row(latency, None if cpu is None else cpu.get(started.pid), period)
    finally:
        session.close()


class WineSession:
    """A copy of the build's Wine prefix whose COM3 leads to the sensor's
    link, on an Xvfb screen of its own."""

    def __init__(self, root, sim):
        self.dir = tempfile.mkdtemp(prefix="thermo-latency.")
        self.xvfb = None
        subprocess.run([os.path.join(HERE, "win32", "wine-prefix"), root], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        root = os.path.realpath(root)
        self.prefix = os.path.join(self.dir, "prefix")
        ports = os.path.join(self.dir, "ports")
        os.makedirs(ports)
        subprocess.run(["cp", "-a", os.path.join(root, "base"), self.prefix], check=True)
        registry = os.path.join(self.prefix, "system.reg")
        with open(registry, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        with open(registry, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text.replace('"%s/ports/com' % root, '"%s/com' % ports))
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = os.read(read_end, 16).decode().strip()
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        # Where the sensor goes, and what it runs.
        self.port_folder = ports
        self.folder = self.dir
        self.sim = sim

    def pids_with(self, word):
        """Processes of this prefix whose command line holds word."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    command = f.read()
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            if (word.encode() in command and
                    ("WINEPREFIX=" + self.prefix).encode() in environment):
                found.append(int(entry))
        return found

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.send_signal(signal.SIGTERM)
            self.xvfb.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def run_windows(exe, root, sim, cycles):
    session = WineSession(root, sim)
    program = None
    sensor = None
    try:
        # Wine's COM3 is ports/com3.
        sensor = Sensor(session.sim, os.path.join(session.port_folder, "com3"), session.folder,
                        22.5, env=session.env)
        folder = os.path.join(session.prefix, "drive_c", "thermometer")
        os.makedirs(folder)
        shutil.copy(exe, folder)
        with open(os.path.join(folder, "Setting.ini"), "wb") as f:
            f.write(b"Port = COM3\r\n")
        program = subprocess.Popen(
            ["wine", "C:\\thermometer\\" + os.path.basename(exe)], cwd=folder, env=session.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = os.path.basename(exe)
        pids = wait_for(lambda: session.pids_with(name), 30)
        servers = session.pids_with("wineserver")
        if not pids:
            print("  the program did not start under Wine")
            return
        for latency in LATENCIES_MS:
            sensor.command("latency %d" % latency)
            cpu, period = measure(sensor, pids + servers, cycles)
            if cpu is None:
                print_row(latency, None, None)
                continue
            own = sum(cpu.get(pid, 0) for pid in pids)
            server = sum(cpu.get(pid, 0) for pid in servers)
            print_row(latency, own, period, "   (wineserver %.2f ms)" % server)
    finally:
        if program is not None:
            program.terminate()
        if sensor is not None:
            sensor.stop()
        session.close()


# ds18b20-read's figures: each a median of READER_RUNS runs.
READER_RUNS = 3
BUS_SENSORS = 8
READER_LATENCIES_MS = (0, 1, 4, 16)
WINE_READER_LATENCIES_MS = (0, 1, 4, 16)
# Wine's start varies by tens of ms on a busy machine: more runs a figure.
WINE_READER_RUNS = 5
# A reading's processor time is taken from a reader left running with
# --every 1: so many of its readings after each change of latency, and the
# readings it makes first at the new latency left out.
LOOP_READINGS = 10
LOOP_SETTLE_S = 2.2


def bytes_of(sensor):
    return [f for f in sensor.trace() if len(f) >= 4 and f[1] != "-"]


# The bytes of one write reach the sensor within microseconds of each other;
# the next write waits for an echo, at least a frame (86.8 us) later.
WRITE_GAP_S = 80e-6


def writes_in(lines):
    """Writes the reader made, told apart by the gaps between them."""
    times = [float(f[0]) for f in lines]
    return (1 if times else 0) + sum(1 for a, b in zip(times, times[1:]) if b - a > WRITE_GAP_S)


class ReaderRun:
    """One run of a reader against the sensor: its time from start to exit,
    its processor time, the writes it made, whether it read."""

    def __init__(self, command, env, sensor, cwd):
        seen = len(bytes_of(sensor))
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        out = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.wall_ms = (time.monotonic() - start) * 1000
        self.cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
        self.ok = process.returncode == 0
        self.output = out.decode("utf-8", "replace")
        self.lines = bytes_of(sensor)[seen:]
        self.writes = writes_in(self.lines)


def median_run(runs, figure):
    values = [figure(r) for r in runs if r.ok]
    return statistics.median(values) if len(values) == len(runs) else None


class ReaderBench:
    def __init__(self, sim, sensors):
        self.folder = tempfile.mkdtemp(prefix="thermo-reader-bench.")
        self.env = dict(os.environ, DS18B20_COM_PATTERN=os.path.join(self.folder, "COM%d"),
                        HOME=self.folder)
        options = ["--sensors", str(sensors)] if sensors > 1 else []
        self.sensor = Sensor(sim, os.path.join(self.folder, "COM3"), self.folder, 22.5,
                             options=options)

    def runs(self, reader, *args):
        return [ReaderRun([reader, "COM3"] + list(args), self.env, self.sensor, self.folder)
                for _ in range(READER_RUNS)]

    def round_of_loop(self, reader):
        """An --all round of a loop, from its Convert T to its last byte, and
        its writes; the median over the loop's later rounds."""
        run = ReaderRun([reader, "COM3", "--all", "--every", "1", "--count",
                         str(READER_RUNS + 1)], self.env, self.sensor, self.folder)
        if not run.ok:
            return None, None
        starts = [i for i, f in enumerate(run.lines) if "Convert T" in f[-1]]
        rounds = []
        for begin, end in zip(starts[1:], starts[2:] + [len(run.lines)]):
            # A round ends with its last read; the next round's search follows the pause.
            lines = run.lines[begin:end]
            last = max(i for i, f in enumerate(lines) if "scratchpad 8" in f[-1])
            rounds.append(((float(lines[last][0]) - float(lines[0][0])) * 1000,
                           writes_in(lines[:last + 1])))
        if not rounds:
            return None, None
        return (statistics.median(r[0] for r in rounds), statistics.median(r[1] for r in rounds))

    def close(self):
        self.sensor.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def figure(value, writes, unit="ms"):
    if value is None:
        return "%16s" % "fails"
    return "%9.0f %s %4d" % (value, unit, writes)


def loop_cpu_ms(pids, readings=LOOP_READINGS):
    """Processor time a reading of a reader looping with --every 1, for each
    of pids: the time they take over that many seconds, by the reading."""
    time.sleep(LOOP_SETTLE_S)
    before = {pid: process_cpu_ns(pid) for pid in pids}
    time.sleep(readings)
    after = {pid: process_cpu_ns(pid) for pid in pids}
    return {pid: ((after[pid] or 0) - (before[pid] or 0)) / 1e6 / readings for pid in pids}


def run_reader_loops(readers, sim):
    """A reading's processor time in a running loop, without the start and
    exit of a process, for each reader at each latency."""
    print("ds18b20-read --every 1: processor time of a reading in a running loop "
          "(%d readings a figure)" % LOOP_READINGS)
    single = ReaderBench(sim, 1)
    try:
        for name, reader in readers:
            process = subprocess.Popen([os.path.abspath(reader), "COM3", "--every", "1"],
                                       env=single.env, cwd=single.folder,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                figures = []
                for latency in READER_LATENCIES_MS:
                    single.sensor.command("latency %d" % latency)
                    figures.append("%d ms: %.2f ms" % (
                        latency, loop_cpu_ms([process.pid])[process.pid]))
                print("  %-16s | %s" % (name, " | ".join(figures)))
            finally:
                process.terminate()
                process.wait(10)
    finally:
        single.close()


def run_reader_table(readers, sim):
    """readers: (name, path). One table of rows by latency."""
    print("ds18b20-read against ds18b20-sim; each figure a median of %d, then the writes "
          "(round trips) it took" % READER_RUNS)
    readers = [(name, os.path.abspath(path)) for name, path in readers]
    single = ReaderBench(sim, 1)
    bus = ReaderBench(sim, BUS_SENSORS)
    try:
        for name, reader in readers:
            print("  %s (%s)" % (name, reader))
            print("  latency | reading 12 bit   | reading 9 bit    | --list of %d      | "
                  "--all round of %d | CPU of a reading" % (BUS_SENSORS, BUS_SENSORS))
            for latency in READER_LATENCIES_MS:
                single.sensor.command("latency %d" % latency)
                bus.sensor.command("latency %d" % latency)
                twelve = single.runs(reader)
                cpu = median_run(twelve, lambda r: r.cpu_ms)
                listed = bus.runs(reader, "--list")
                round_ms, round_writes = bus.round_of_loop(reader)
                single.sensor.command("latency 0")
                ReaderRun([readers[0][1], "COM3", "--resolution", "9"], single.env,
                          single.sensor, single.folder)
                single.sensor.command("latency %d" % latency)
                nine = single.runs(reader)
                single.sensor.command("latency 0")
                ReaderRun([readers[0][1], "COM3", "--resolution", "12"], single.env,
                          single.sensor, single.folder)
                print("  %4d ms | %s | %s | %s | %s | %s" % (
                    latency,
                    figure(median_run(twelve, lambda r: r.wall_ms), twelve[0].writes),
                    figure(median_run(nine, lambda r: r.wall_ms), nine[0].writes),
                    figure(median_run(listed, lambda r: r.wall_ms), listed[0].writes),
                    figure(round_ms, round_writes or 0),
                    "fails" if cpu is None else "%.1f ms" % cpu))
    finally:
        single.close()
        bus.close()


def run_wine_reader(exes, root, sim):
    """The Windows reader under Wine: a reading's processor time in a
    running loop, and net of Wine's own start (a run less a --version run),
    and its time from start to exit. The Wine server's own processor time
    while no program of the prefix runs (a few ms a second) is measured and
    taken off each figure by its length.
    exes: (name, path); their runs take turns, so that a busy machine weighs
    on each alike."""
    session = WineSession(root, sim)
    sensor = None
    keeper = None
    try:
        sensor = Sensor(session.sim, os.path.join(session.port_folder, "com3"), session.folder,
                        22.5, env=session.env)
        folder = os.path.join(session.prefix, "drive_c", "reader")
        targets = []
        for number, (name, exe) in enumerate(exes):
            own = os.path.join(folder, str(number))
            os.makedirs(own)
            shutil.copy(exe, own)
            targets.append((name, "C:\\reader\\%d\\%s" % (number, os.path.basename(exe)),
                            "\\%d\\" % number))
        # One server for the whole table, kept when no program runs, so that
        # its own time can be measured alone.
        subprocess.run(["wineserver", "-k"], env=session.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=session.env)
        keeper = subprocess.Popen(["wineserver", "-f", "-p"], env=session.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        servers = wait_for(lambda: session.pids_with("wineserver"), 10) or []
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=session.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

        def server_ms():
            return sum(process_cpu_ns(pid) or 0 for pid in servers) / 1e6

        def idle_rate():
            time.sleep(LOOP_SETTLE_S)
            before = server_ms()
            time.sleep(LOOP_READINGS)
            return (server_ms() - before) / LOOP_READINGS / 1000

        idle = idle_rate()
        print("  the Wine server alone: %.2f ms of processor time a second, taken off below"
              % (idle * 1000))

        def run(target, *args):
            before = server_ms()
            result = ReaderRun(["wine", target] + list(args), session.env, sensor, folder)
            result.server_ms = server_ms() - before - idle * result.wall_ms
            return result

        def turns(*args):
            runs = {target: [] for _, target, _ in targets}
            for _ in range(WINE_READER_RUNS):
                for _, target, _ in targets:
                    runs[target].append(run(target, *args))
            return runs

        starts = turns("--version")
        start_cpu = {t: statistics.median(r.cpu_ms + r.server_ms for r in starts[t])
                     for _, t, _ in targets}
        start_wall = {t: statistics.median(r.wall_ms for r in starts[t]) for _, t, _ in targets}
        for name, target, _ in targets:
            print("  %s: Wine's own start (--version): %.0f ms processor time, %.0f ms" % (
                name, start_cpu[target], start_wall[target]))
        table = {}
        for latency in WINE_READER_LATENCIES_MS:
            sensor.command("latency %d" % latency)
            runs = turns("COM3")
            for name, target, _ in targets:
                done = runs[target]
                if not all(r.ok for r in done):
                    table[(latency, name)] = None
                    continue
                table[(latency, name)] = (
                    statistics.median(r.cpu_ms + r.server_ms for r in done) - start_cpu[target],
                    statistics.median(r.wall_ms for r in done) - start_wall[target],
                    done[0].writes)
        loops = {}
        for name, target, mark in targets:
            process = subprocess.Popen(["wine", target, "COM3", "--every", "1"], env=session.env,
                                       cwd=folder, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                pids = wait_for(lambda: [pid for pid in session.pids_with(target.split("\\")[-1])
                                         if mark.encode() in open("/proc/%d/cmdline" % pid,
                                                                  "rb").read()], 30) or []
                for latency in WINE_READER_LATENCIES_MS:
                    sensor.command("latency %d" % latency)
                    cpu = loop_cpu_ms(pids + servers)
                    loops[(latency, name)] = (sum(cpu[pid] for pid in pids),
                                              sum(cpu[pid] for pid in servers) - idle * 1000)
            finally:
                process.terminate()
                process.wait(10)
        print("  latency | build            | a reading in a loop: program + server     | "
              "net of Wine's start: processor time | start to exit | writes")
        for latency in WINE_READER_LATENCIES_MS:
            for name, _, _ in targets:
                whole = table[(latency, name)]
                program, server = loops.get((latency, name), (None, None))
                if whole is None or program is None:
                    print("  %4d ms | %-16s | fails" % (latency, name))
                    continue
                print("  %4d ms | %-16s | %6.2f ms (%5.2f + %5.2f) | %8.1f ms | %8.0f ms | %4d" % (
                    latency, name, program + server, program, server, whole[0], whole[1],
                    whole[2]))
        print("  the Wine server alone, at the end: %.2f ms a second" % (idle_rate() * 1000))
    finally:
        if sensor is not None:
            sensor.stop()
        if keeper is not None:
            keeper.terminate()
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--linux")
    parser.add_argument("--windows")
    parser.add_argument("--wine-root")
    parser.add_argument("--cycles", type=int, default=4)
    parser.add_argument("--label", default="")
    parser.add_argument("--reader")
    parser.add_argument("--old-reader")
    parser.add_argument("--windows-reader")
    parser.add_argument("--old-windows-reader")
    args = parser.parse_args()
    label = (" " + args.label) if args.label else ""
    print("Adapter latency against ds18b20-sim, %d cycles each; expected period "
          "1000 ms + 2 resets + 104 x (L + 0.087) ms" % args.cycles)
    runs = []
    if args.linux:
        runs.append(("Linux program%s, whole process" % label,
                     lambda: run_linux(args.linux, args.sim, args.cycles)))
    if args.windows and args.wine_root:
        runs.append(("Windows program%s under Wine, its process" % label,
                     lambda: run_windows(args.windows, args.wine_root, args.sim, args.cycles)))
    if args.reader:
        readers = [("this build", args.reader)]
        if args.old_reader:
            readers.append(("the other build", args.old_reader))
        runs.append(("", lambda: run_reader_table(readers, args.sim)))
        runs.append(("", lambda: run_reader_loops(readers, args.sim)))
    wine_readers = [("this build", args.windows_reader)]
    if args.old_windows_reader:
        wine_readers.append(("the other build", args.old_windows_reader))
    if args.windows_reader and args.wine_root:
        runs.append(("ds18b20-read.exe%s under Wine" % label,
                     lambda: run_wine_reader(wine_readers, args.wine_root, args.sim)))
    for title, body in runs:
        if "program" in title:
            print_header(title)
        elif title:
            print(title)
        try:
            body()
        except Exception as error:  # a benchmark reports, it does not fail
            print("  could not run: %s" % error)


if __name__ == "__main__":
    main()
