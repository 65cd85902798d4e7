"""Figures of the built Linux program against virtual sensors, on a private X
display with accessibility off, as on a plain desktop. Prints the figures and
never fails: a figure it cannot take reads "n/a".

usage: benchmark.py PROGRAM SIM [CYCLES]
"""

import glob
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession, wait_for  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402

REPEATS = 5


def sensor_clock_offset(sensor):
    """Our monotonic time minus the sensor's trace time, from a few commands."""
    offsets = []
    for i in range(REPEATS):
        before = time.monotonic()
        sensor.command("temp %d" % (20 + i))
        after = time.monotonic()
        line = [l for l in sensor.trace() if l[-1] == "control temp %d" % (20 + i)][-1]
        offsets.append((before + after) / 2 - float(line[0]))
    return statistics.median(offsets)


def thread_cpu_ns(pid):
    """Processor time of each thread, in nanoseconds: the user-interface
    thread (the process's first), the others by name ("worker" for the one
    the program started itself)."""
    times = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        tid = int(os.path.basename(task))
        with open(task + "/schedstat") as f:
            ns = int(f.read().split()[0])
        with open(task + "/comm") as f:
            name = f.read().strip()
        if tid == pid:
            name = "ui"
        elif name == "ds18b20-thermom":
            name = "worker"
        times[name] = times.get(name, 0) + ns
    return times


def voluntary_switches(pid):
    """How often the user-interface thread gave up the processor to wait."""
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "voluntary_ctxt_switches":
                return int(value)
    return 0


def status_value_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def conversions(sensor):
    return [float(l[0]) for l in sensor.trace() if "Convert T" in l[-1]]




def time_start_to_shown(session, folder):
    """Seconds from the process start to the map of its window, per start."""
    watcher = xdisplay.Display(session.display)
    watcher.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    watcher.sync()
    pid_atom = watcher.intern_atom("_NET_WM_PID")
    figures = []
    for _ in range(REPEATS):
        started = time.monotonic()
        program = session.start_program(folder, folder, accessibility=False)
        shown = None
        while shown is None and time.monotonic() - started < 20:
            if watcher.pending_events() == 0:
                time.sleep(0.0005)
                continue
            event = watcher.next_event()
            if event.type != X.MapNotify:
                continue
            try:
                value = event.window.get_full_property(pid_atom, X.AnyPropertyType)
            except Exception:
                continue
            if value is not None and int(value.value[0]) == program.pid:
                shown = time.monotonic()
        if shown is not None:
            figures.append(shown - started)
        program.request_close()
        program.wait_exit(10)
    watcher.close()
    return figures


def run(program_path, sim_path, cycles):
    session = DesktopSession(program_path, sim_path)
    figures = {}
    try:
        first = session.sensor(0, 22.5)
        second = session.sensor(1, 30.5)
        folder = os.path.join(session.folder, "program")
        os.makedirs(folder)
        session.remember(b"Port = COM0\r\n")

        figures["start"] = time_start_to_shown(session, folder)
        session.remember(b"Port = COM0\r\n")

        earlier = len(conversions(first))
        program = session.start_program(folder, folder, accessibility=False)
        wait_for(lambda: len(conversions(first)) >= earlier + 2, 10)
        # Only the worker's updates from here on.
        begin_conversions = len(conversions(first))
        cpu_before = thread_cpu_ns(program.pid)
        switches_before = voluntary_switches(program.pid)
        measured_from = time.monotonic()
        wait_for(lambda: len(conversions(first)) >= begin_conversions + cycles,
                 cycles * 1.5 + 10, 0.1)
        measured_for = time.monotonic() - measured_from
        done = len(conversions(first)) - begin_conversions
        cpu_after = thread_cpu_ns(program.pid)
        figures["cpu_per_cycle_ms"] = {
            name: (ns - cpu_before.get(name, 0)) / 1e6 / max(done, 1)
            for name, ns in cpu_after.items()}
        figures["wakeups_per_s"] = (voluntary_switches(program.pid)
                                    - switches_before) / measured_for
        figures["updates_per_s"] = 2 * done / measured_for
        starts = conversions(first)[begin_conversions - 1:]
        figures["periods_ms"] = [(b - a) * 1000 for a, b in zip(starts, starts[1:])]
        figures["cycles"] = done

        # Port choices made during the conversion wait, timed to the new
        # port's first byte in its sensor's trace.
        offsets = {0: sensor_clock_offset(first), 1: sensor_clock_offset(second)}
        sensors = {0: first, 1: second}
        figures["switch_ms"] = []
        current = 0
        for _ in range(REPEATS):
            seen = len(conversions(sensors[current]))
            wait_for(lambda: len(conversions(sensors[current])) > seen, 5)
            time.sleep(0.3)
            target = 1 - current
            before = len(sensors[target].trace())
            session.key("Down" if target == 1 else "Up")
            chosen = time.monotonic()

            def first_byte():
                lines = sensors[target].trace()[before:]
                return next((l for l in lines if l[1] != "-"), None)
            line = wait_for(first_byte, 5)
            if line is not None:
                figures["switch_ms"].append((float(line[0]) + offsets[target] - chosen) * 1000)
            current = target

        figures["peak_rss_kb"] = status_value_kb(program.pid, "VmHWM")
        figures["close_ms"] = []
        for attempt in range(REPEATS):
            if attempt > 0:
                program = session.start_program(folder, folder, accessibility=False)
            sensor = sensors[current] if attempt == 0 else first
            seen = len(conversions(sensor))
            wait_for(lambda: len(conversions(sensor)) > seen, 10)
            time.sleep(0.2)  # mid-conversion
            asked = program.request_close()
            code, ended = program.wait_exit(10)
            if code is not None:
                figures["close_ms"].append((ended - asked) * 1000)
            session.remember(b"Port = COM0\r\n")
    finally:
        session.close()
    return figures


def describe(values, unit):
    if not values:
        return "n/a"
    return "median %.1f %s (min %.1f, max %.1f, n=%d)" % (
        statistics.median(values), unit, min(values), max(values), len(values))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    try:
        f = run(sys.argv[1], sys.argv[2], cycles)
    except Exception as error:  # a benchmark reports, it does not fail
        print("benchmark could not run: %s" % error)
        return
    periods = f.get("periods_ms", [])
    print("Linux program (Qt 6) against ds18b20-sim, %s cycles" % f.get("cycles", "n/a"))
    print("  cycle period - 1000 ms:        %s" % describe([p - 1000 for p in periods], "ms"))
    cpu = f.get("cpu_per_cycle_ms")
    if cpu:
        parts = ", ".join("%s %.2f" % (name, ms) for name, ms in sorted(cpu.items()))
        print("  CPU time per cycle:            %.2f ms (%s)" % (sum(cpu.values()), parts))
    else:
        print("  CPU time per cycle:            n/a")
    if "wakeups_per_s" in f:
        print("  UI thread wake-ups:            %.2f /s while the worker sets %.2f texts/s"
              % (f["wakeups_per_s"], f["updates_per_s"]))
    print("  start to window shown:         %s" % describe(
        [s * 1000 for s in f.get("start", [])], "ms"))
    print("  port choice to new port byte:  %s" % describe(f.get("switch_ms", []), "ms"))
    print("  close request to process end:  %s" % describe(f.get("close_ms", []), "ms"))
    rss = f.get("peak_rss_kb")
    print("  peak resident memory:          %s" % ("%.1f MiB" % (rss / 1024) if rss else "n/a"))


if __name__ == "__main__":
    main()
