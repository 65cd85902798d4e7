"""Processor time per cycle and cycle period of the Linux program and of the
Windows program under Wine, against the virtual sensor whose echoes come L ms
late as through a USB adapter's latency timer. Prints figures, never fails: a
figure it cannot take reads "n/a".

usage: latency_benchmark.py --sim SIM [--linux PROGRAM] [--windows EXE
                            --wine-root ROOT] [--cycles N] [--label TEXT]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--linux")
    parser.add_argument("--windows")
    parser.add_argument("--wine-root")
    parser.add_argument("--cycles", type=int, default=4)
    parser.add_argument("--label", default="")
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
    for title, body in runs:
        print_header(title)
        try:
            body()
        except Exception as error:  # a benchmark reports, it does not fail
            print("  could not run: %s" % error)


if __name__ == "__main__":
    main()
