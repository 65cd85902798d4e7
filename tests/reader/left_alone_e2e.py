"""ds18b20-read on Linux as a service or a cron job meets it, against the
virtual sensor: a loop through an unplug and a replug and through another
program's hold on the port, closed standard streams, a full device, a closed
pipe, a stop while output is blocked, each reason an open fails, outside
input echoed, device paths and the device a port name stands for, the
port's line settings after the reading and after a hangup, and a reload
request from the moment the reader is ready, also as systemd's Type=notify
learns it.

Needs THERMO_READER and THERMO_SIM, as tests/reader/reader_e2e.py does.
"""

import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_e2e import (PORT_OPEN_FAILED, RUN_TIMEOUT_S, STOP_BOUND_S,  # noqa: E402
                        ReaderFixture, conversions, events)
from bus_e2e import with_crc  # noqa: E402
import desktop_session  # noqa: E402  (on the path that reader_e2e puts it on)

# The bytes a reading sends: the reset at 9600 baud and the slot bytes.
BUS_BYTES = {"F0", "FF", "00"}


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def wait_for(condition, timeout_s=RUN_TIMEOUT_S):
    return desktop_session.wait_for(condition, timeout_s, interval_s=0.01)


def port_settings(slave):
    """The line settings of a pty's slave as stty writes them, to put back or compare."""
    return subprocess.run(["stty", "-g", "-F", slave], capture_output=True, check=True).stdout


class Lines:
    """A running program's standard output, collected line by line."""

    def __init__(self, stream):
        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line.decode("utf-8").rstrip("\n"))

    def join(self):
        self._thread.join(RUN_TIMEOUT_S)


class LeftAloneTest(ReaderFixture):
    def bus_bytes(self, sensor):
        """The bytes the client sent onto the bus, in hexadecimal."""
        return [f[2] for f in sensor.trace() if len(f) > 2 and f[2] != "-"]

    def slave(self, sensor):
        return os.path.realpath(sensor.link)

    def start_loop(self, *args):
        program = subprocess.Popen(self.command + ["COM3", "--every", "1", "--format", "json"] +
                                   list(args), cwd=self.cwd, env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        return program, Lines(program.stdout)

    def stop_loop(self, program, lines):
        program.send_signal(signal.SIGINT)
        stderr = program.communicate(timeout=RUN_TIMEOUT_S)[1]
        lines.join()
        self.assertEqual(program.returncode, 0, stderr)
        return [json.loads(line)["status"] for line in lines.lines], self.text(stderr)

    def assert_lost_and_back_once(self, said):
        lines = said.splitlines()
        self.assertEqual(sum("opening it again before each reading" in l for l in lines), 1, said)
        self.assertEqual(sum(l == "ds18b20-read: COM3: Порт открыт: the port is back"
                             for l in lines), 1, said)

    # --- the tests

    def test_a_loop_carries_on_after_an_unplug_and_a_replug(self):
        sensor = self.sensor()
        program, lines = self.start_loop()
        self.assertTrue(wait_for(lambda: "ok" in "".join(lines.lines)))
        sensor.command("unplug")
        time.sleep(3)
        plugged_at = len(lines.lines)
        sensor.command("plug")
        self.assertTrue(wait_for(lambda: '"ok"' in "".join(lines.lines[plugged_at:])))
        statuses, said = self.stop_loop(program, lines)
        after = statuses[plugged_at:]
        # Readings resume within two rounds of the replug.
        self.assertLess(after.index("ok"), 2, statuses)
        self.assertIn("port", statuses[:plugged_at], "the unplugged rounds say so")
        # Lost in the conversion wait, the port fails its next baud change; an
        # unplug in the middle of an exchange is told as the open that fails.
        self.assert_lost_and_back_once(said)

    def test_a_loop_reads_once_another_program_lets_the_port_go(self):
        sensor = self.sensor()
        holder = os.open(sensor.link, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            done = self.run_reader("COM3")
            self.assertEqual(done.returncode, 1)
            self.assertEqual(self.text(done.stderr),
                             "ds18b20-read: COM3: %s: COM3 is %s: busy, another program holds it\n"
                             % (PORT_OPEN_FAILED, sensor.link))
            program, lines = self.start_loop()
            self.assertTrue(wait_for(lambda: len(lines.lines) >= 2))
        finally:
            os.close(holder)
        self.assertTrue(wait_for(lambda: '"ok"' in "".join(lines.lines)))
        statuses, said = self.stop_loop(program, lines)
        self.assertEqual(statuses[:2], ["port", "port"])
        self.assert_lost_and_back_once(said)
        self.assertIn("busy, another program holds it; opening it again", said)

    def run_shell(self, script, *args):
        return subprocess.run(["bash", "-c", script, "bash"] + self.command + list(args),
                              cwd=self.cwd, env=self.env, capture_output=True,
                              timeout=RUN_TIMEOUT_S)

    def test_closed_standard_streams_never_reach_the_bus(self):
        sensor = self.sensor()
        output = os.path.join(self.folder, "readings.txt")
        cases = [  # redirection, arguments, exit status, what stderr says
            (">&-", [], 74, "ds18b20-read: standard output is closed"),
            (">&-", ["--output", output], 0, ""),
            ("2>&-", [], 0, None),
            ("<&-", [], 0, ""),
        ]
        for fault in ("none", "nodevice"):
            sensor.command("fault " + fault)
            for redirection, args, status, said in cases:
                if fault == "nodevice" and status == 0:
                    status = 2
                with self.subTest(fault=fault, redirection=redirection, args=args):
                    before = len(sensor.trace())
                    done = self.run_shell('"$@" %s' % redirection, "COM3", *args)
                    self.assertEqual(done.returncode, status, done.stderr)
                    if said is not None and fault == "none":
                        self.assertTrue(self.text(done.stderr).startswith(said), done.stderr)
                    sent = [f[2] for f in sensor.trace()[before:] if f[2] != "-"]
                    self.assertLessEqual(set(sent), BUS_BYTES, sent)
                    if status == 74:
                        self.assertEqual(sent, [], "nothing opened")
        with open(output, encoding="utf-8") as f:
            self.assertEqual(f.read(), "25.0 °C\n")

    def test_the_virtual_sensor_keeps_its_bus_with_its_streams_closed(self):
        link = os.path.join(self.folder, "COM4")
        trace = os.path.join(self.folder, "trace-closed.txt")
        sim = subprocess.Popen(
            ["bash", "-c", 'exec "$@" <&- >&- 2>&-', "bash", os.environ["THERMO_SIM"],
             "--link", link, "--trace", trace], start_new_session=True)
        self.addCleanup(lambda: (sim.terminate(), sim.wait()))
        self.assertTrue(wait_for(lambda: os.path.exists(link)))
        done = self.run_reader("COM4")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.text(done.stdout), "25.0 °C\n")

    def test_a_full_device_is_told_with_74(self):
        self.sensor()
        done = self.run_shell('"$@" > /dev/full', "COM3", "--format", "csv")
        self.assertEqual(done.returncode, 74)
        self.assertEqual(self.text(done.stderr),
                         "ds18b20-read: cannot write the readings to standard output: "
                         "No space left on device\n")

    def test_a_closed_pipe_ends_a_loop_quietly_and_at_once(self):
        sensor = self.sensor()
        pipe = "\"$@\" | head -1; echo \"status ${PIPESTATUS[0]}\" >&2"
        for form, script in (("text", "trap '' PIPE; " + pipe), ("csv", "trap '' PIPE; " + pipe),
                             ("text", pipe)):
            with self.subTest(format=form, script=script):
                started = time.monotonic()
                done = self.run_shell(script, "COM3", "--every", "1", "--format", form)
                took = time.monotonic() - started
                self.assertLess(took, 2.0)
                self.assertEqual(self.text(done.stderr), "status 141\n")
                self.assertEqual(len(self.text(done.stdout).splitlines()), 1)
                self.assertEqual(events(sensor)[-1][1], "port closed")

    def test_a_stop_while_output_is_blocked_ends_at_once_and_frees_the_port(self):
        sensor = self.sensor()
        cases = [(["--every", "1"], signal.SIGTERM, 0),
                 ([], signal.SIGTERM, 143),
                 ([], signal.SIGINT, 130)]
        for args, sig, status in cases:
            with self.subTest(args=args, signal=sig):
                write_end = self.full_pipe()
                start = len(events(sensor))
                program = subprocess.Popen(self.command + ["COM3"] + args, cwd=self.cwd,
                                           env=self.env, stdout=write_end,
                                           stderr=subprocess.PIPE)
                os.close(write_end)
                # The reading is made; its line waits for room.
                self.assertTrue(wait_for(lambda: any("Read Scratchpad" in e
                                                     for _, e in events(sensor)[start:])))
                time.sleep(0.3)
                self.assertIsNone(program.poll(), "the write blocks")
                asked = time.monotonic()
                program.send_signal(sig)
                stderr = program.communicate(timeout=RUN_TIMEOUT_S)[1]
                self.assertLess(time.monotonic() - asked, STOP_BOUND_S)
                self.assertEqual(program.returncode, status, stderr)
                done = self.run_reader("COM3")
                self.assertEqual(done.returncode, 0, "the port is free at once")

    def test_each_reason_an_open_fails_is_told(self):
        sensor = self.sensor()
        not_serial = os.path.join(self.folder, "COM6")
        with open(not_serial, "w") as f:
            f.write("a file\n")
        cases = [  # port, the explanation after the window's text
            ("COM5", "COM5 is %s/COM5: no such device" % self.folder),
            ("COM6", "COM6 is %s: not a serial port" % not_serial),
            (self.folder, "not a serial port"),
        ]
        for port, explanation in cases:
            with self.subTest(port=port):
                done = self.run_reader(port)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(self.text(done.stderr), "ds18b20-read: %s: %s: %s\n"
                                 % (port, PORT_OPEN_FAILED, explanation))
        with self.subTest("permission denied"):
            if not shutil.which("setpriv"):
                self.skipTest("no setpriv to run the reader as another user")
            slave = self.slave(sensor)
            done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] +
                                  self.command + [slave], cwd="/", env=self.env,
                                  capture_output=True, timeout=RUN_TIMEOUT_S)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertEqual(self.text(done.stderr),
                             "ds18b20-read: %s: %s: permission denied; serial ports belong to the "
                             "dialout group: sudo usermod -aG dialout $USER, then log in again\n"
                             % (slave, PORT_OPEN_FAILED))

    def test_a_pattern_without_one_number_is_a_usage_error(self):
        for pattern in ("/dev/ttyUSB", "/dev/tty%s%d", "/dev/%d/%d", "/tmp/100%/COM%d"):
            with self.subTest(pattern=pattern):
                self.env["DS18B20_COM_PATTERN"] = pattern
                done = self.run_reader("COM3")
                self.assertEqual(done.returncode, 64)
                self.assertEqual(self.text(done.stderr),
                                 "ds18b20-read: DS18B20_COM_PATTERN '%s' must hold exactly one "
                                 "%%d, where the port's number goes, and no other %% (see --help)\n"
                                 % pattern)

    def test_outside_input_comes_out_escaped(self):
        cases = [  # arguments, what stderr must show of them
            (["COM3\x1b[2J\x07"], "'COM3\\x1B[2J\\x07' is no port name"),
            (["COM3", "--format", "\x1b]0;owned\x07"], "not '\\x1B]0;owned\\x07'"),
            (["COM3", "--every", "\x9b" + "31m"], "not '\\x9B31m'"),
            (["COM3", "--output", "/nonexistent/\x1b[31m.csv"],
             "cannot open /nonexistent/\\x1B[31m.csv for the readings"),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                done = subprocess.run(self.command + [a.encode("latin-1") for a in args],
                                      cwd=self.cwd, env=self.env, capture_output=True,
                                      timeout=RUN_TIMEOUT_S)
                self.assertIn(shown, self.text(done.stderr))
                self.assertFalse(any(b < 0x20 and b != 0x0A for b in done.stderr), done.stderr)
                self.assertNotIn(b"\x9b", done.stderr)
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "ds18b20-thermometer", "Setting.ini")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "wb") as f:
            f.write(b"Port = CO\x00M3\x1b[2J\r\n")
        done = self.run_reader()
        self.assertEqual(done.returncode, 64)
        self.assertIn("the port 'CO\\x00M3\\x1B[2J' remembered in", self.text(done.stderr))

    def test_device_paths_and_a_link_to_the_device(self):
        sensor = self.sensor(21.5)
        slave = self.slave(sensor)
        other = os.path.join(self.folder, "by-id", "usb-FTDI_FT232R,0-if00-port0")
        os.makedirs(os.path.dirname(other))
        os.symlink(slave, other)
        for port in (slave, other, sensor.link):
            with self.subTest(port=port):
                done = self.run_reader(port, "--format", "csv")
                self.assertEqual(done.returncode, 0, done.stderr)
                row = self.text(done.stdout).splitlines()[1]
                quoted = '"%s"' % port if "," in port else port
                self.assertTrue(row.endswith(",%s,21.5000,ok" % quoted), row)

    def test_without_a_pattern_com_names_usb_or_else_acm_adapters(self):
        sensor = self.sensor(19)
        del self.env["DS18B20_COM_PATTERN"]
        number = next(n for n in range(4000 + os.getpid() % 1000, 9000)
                      if not os.path.lexists("/dev/ttyUSB%d" % n) and
                      not os.path.lexists("/dev/ttyACM%d" % n))
        port = "COM%d" % number
        usb, acm = "/dev/ttyUSB%d" % number, "/dev/ttyACM%d" % number
        # Links stand in for the device nodes: a pseudo-terminal is reached
        # only through its own devpts.
        try:
            os.symlink(self.slave(sensor), acm)
        except OSError as error:
            self.skipTest("no stand-in device node can be made in /dev: %s" % error)
        self.addCleanup(remove, acm)
        done = self.run_reader(port)
        self.assertEqual((done.returncode, self.text(done.stdout)), (0, "19.0 °C\n"), done.stderr)
        # Where both exist, the USB adapter's name wins.
        os.symlink("/dev/null", usb)
        self.addCleanup(remove, usb)
        done = self.run_reader(port)
        self.assertEqual(self.text(done.stderr), "ds18b20-read: %s: %s: %s is %s: not a serial port\n"
                         % (port, PORT_OPEN_FAILED, port, usb))
        remove(acm)
        remove(usb)
        done = self.run_reader(port)
        self.assertIn("%s is %s: no such device" % (port, usb), self.text(done.stderr))

    def test_a_port_is_left_with_the_settings_it_had(self):
        sensor = self.sensor()
        slave = self.slave(sensor)

        subprocess.run(["stty", "-F", slave, "sane", "9600"], check=True)
        before = port_settings(slave)
        for fault in ("none", "nodevice"):
            sensor.command("fault " + fault)
            with self.subTest(fault=fault):
                self.run_reader("COM3")
                self.assertEqual(port_settings(slave), before)

    def test_a_hangup_ends_the_reader_as_sigterm_does_and_puts_the_port_back(self):
        sensor = self.sensor()
        slave = self.slave(sensor)

        subprocess.run(["stty", "-F", slave, "sane", "9600"], check=True)
        before = port_settings(slave)
        for args, status in (([], 129), (["--every", "1"], 0), (["--list"], 129)):
            with self.subTest(args=args):
                start = len(events(sensor))
                program = subprocess.Popen(self.command + ["COM3"] + args, cwd=self.cwd,
                                           env=self.env, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                self.addCleanup(lambda: program.poll() is None and program.kill())
                # In the middle of the exchange, the port's settings changed.
                self.assertTrue(wait_for(lambda: any("Convert T" in e or "Search ROM" in e
                                                     for _, e in events(sensor)[start:])))
                self.assertNotEqual(port_settings(slave), before, "the reader set the line up")
                program.send_signal(signal.SIGHUP)
                stderr = program.communicate(timeout=RUN_TIMEOUT_S)[1]
                self.assertEqual(program.returncode, status, stderr)
                self.assertEqual(port_settings(slave), before)
                self.assertEqual(events(sensor)[-1][1], "port closed")
                self.assertEqual(self.run_reader("COM3").returncode, 0, "the port is free")

    def reload_at_first_output(self, args):
        """The reader started with args, sent SIGUSR1 the moment its first
        output arrives: (program, that first byte)."""
        program = subprocess.Popen(self.command + ["COM3"] + args, cwd=self.cwd, env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        first = os.read(program.stdout.fileno(), 1)
        program.send_signal(signal.SIGUSR1)
        return program, first

    def test_a_reload_request_from_the_first_output_on_never_ends_the_reader(self):
        codes = [with_crc("28%012X" % n) for n in (0x11, 0x22, 0x3344)]
        self.sensor(options=[o for code in codes for o in ("--sensor", code)])
        names = os.path.join(self.folder, "names")
        with open(names, "w", encoding="utf-8") as f:
            f.write("%s Attic\n" % codes[0])
        # Taken at the next round's start: all three are known by then.
        told = ("ds18b20-read: the names read again from %s: 1 of the bus's 3 known sensor(s) "
                "named\n" % names)
        cases = [  # the loop's options, what it tells on standard error
            (["--all", "--names", names], told),
            (["--all"], ""),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                program, first = self.reload_at_first_output(
                    ["--every", "1", "--format", "json"] + args)
                self.assertEqual(first, b"{")
                lines = Lines(program.stdout)
                # Rounds after the request, the reader still there.
                self.assertTrue(wait_for(lambda: len(lines.lines) >= 2 * len(codes)
                                         or program.poll() is not None))
                self.assertIsNone(program.poll(), "SIGUSR1 ended the reader")
                program.send_signal(signal.SIGINT)
                stderr = program.communicate(timeout=RUN_TIMEOUT_S)[1]
                lines.join()
                self.assertEqual(program.returncode, 0, stderr)
                self.assertEqual(self.text(stderr), said)
        # --list has nothing to read again: it lists the bus as without it.
        listed = self.run_reader("COM3", "--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        program, first = self.reload_at_first_output(["--list"])
        stdout, stderr = program.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(program.returncode, 0, stderr)
        self.assertEqual((first + stdout, stderr), (listed.stdout, b""))

    def test_a_reload_from_the_moment_the_reader_tells_systemd_it_is_ready(self):
        sensor = self.sensor()
        names = os.path.join(self.folder, "names")
        with open(names, "w", encoding="utf-8") as f:
            f.write("# none yet\n")
        # Before the first round the one sensor may not be known yet.
        told = re.compile(r"ds18b20-read: the names read again from %s: 0 of the bus's [01] known "
                          r"sensor\(s\) named\n\Z" % re.escape(names))
        # sd_notify's socket by a path, and by a name in the abstract namespace.
        path = os.path.join(self.folder, "notify")
        abstract = "@ds18b20-read-test-%d" % os.getpid()
        for address, bound in ((path, path), (abstract, "\0" + abstract[1:])):
            with self.subTest(address=address):
                manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
                self.addCleanup(manager.close)
                manager.bind(bound)
                manager.settimeout(RUN_TIMEOUT_S)
                start = len(conversions(sensor))
                program = subprocess.Popen(
                    self.command + ["COM3", "--every", "1", "--names", names],
                    cwd=self.cwd, env=dict(self.env, NOTIFY_SOCKET=address),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda: program.poll() is None and program.kill())
                message, sender = manager.recvfrom(4096)
                # systemd's reload comes at once; the reader takes it as one.
                program.send_signal(signal.SIGUSR1)
                self.assertEqual(message, b"READY=1")
                lines = Lines(program.stdout)
                self.assertTrue(wait_for(lambda: len(conversions(sensor)[start:]) >= 2
                                         or program.poll() is not None))
                self.assertIsNone(program.poll(), "SIGUSR1 ended the reader")
                program.send_signal(signal.SIGTERM)
                stderr = program.communicate(timeout=RUN_TIMEOUT_S)[1]
                lines.join()
                self.assertEqual(program.returncode, 0, stderr)
                self.assertRegex(self.text(stderr), told)
                self.assertGreaterEqual(len(lines.lines), 1)
                manager.close()
                if address == path:
                    os.unlink(path)


if __name__ == "__main__":
    unittest.main()
