"""ds18b20-read.exe under Wine with names and paths in Cyrillic and Chinese,
in a Russian session whose ANSI code page (1251) spells no Chinese, and in
the C one whose code page (1252) spells neither: what it reads from its
command line, the files it opens and what it writes come through whole, as
UTF-8 on a pipe and in files and as themselves on a console.

Run by tests/win32/reader-session like reader_e2e.py (THERMO_WINE=1).
"""

import csv
import io
import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reader_e2e import RUN_TIMEOUT_S, WINE, ReaderFixture  # noqa: E402

FIRST = "288D7C6B5A010023"
SECOND = "2801000000000029"
KITCHEN = "Кухня"
# "kitchen" and "attic" in Chinese: no Windows-1251 or -1252 character.
CHINESE_KITCHEN = "厨房"
ATTIC = "阁楼"
# The Unix locales the Wine sessions run in; Wine takes its code pages from them.
LOCALES = ("ru_RU.UTF-8", "C.UTF-8")
# What a console adds around its text: cursor and erase sequences, titles.
CONSOLE_CONTROLS = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def installed(name):
    """Whether the Unix locale is there for Wine to take."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    wanted = name.lower().replace("-", "")
    return any(found.lower().replace("-", "") == wanted for found in listed)


@unittest.skipUnless(WINE, "the wide command line and the console are the Windows build's")
class UnicodeTest(ReaderFixture):
    def bus(self):
        return self.sensor(options=["--sensor", FIRST + ":20", "--sensor", SECOND + ":-10.125"])

    def locales(self):
        found = [name for name in LOCALES if installed(name)]
        if "ru_RU.UTF-8" not in found:
            self.skipTest("no ru_RU.UTF-8 locale on this machine")
        return found

    def in_locale(self, name):
        self.env["LC_ALL"] = name
        self.env["LANG"] = name

    def test_names_from_the_command_line_come_out_as_utf8(self):
        self.bus()
        for name in self.locales():
            self.in_locale(name)
            for kitchen in (KITCHEN, CHINESE_KITCHEN):
                with self.subTest(locale=name, name=kitchen):
                    done = self.run_reader("COM3", "--all", "--name", FIRST + "=" + kitchen,
                                           "--name=%s=%s" % (SECOND, ATTIC))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(sorted(done.stdout.split(b"\r\n")),
                                     sorted([b"", (kitchen + ": 20.0 °C").encode("utf-8"),
                                             (ATTIC + ": -10.1 °C").encode("utf-8")]))
                    done = self.run_reader("COM3", "--all", "--format", "json",
                                           "--name", FIRST + "=" + kitchen)
                    found = {json.loads(line)["sensor"]: json.loads(line).get("name")
                             for line in self.text(done.stdout).splitlines()}
                    self.assertEqual(found, {FIRST: kitchen, SECOND: None})

    def test_a_names_file_and_outputs_at_paths_outside_the_code_page(self):
        self.bus()
        for name in self.locales():
            self.in_locale(name)
            with self.subTest(locale=name):
                home = os.path.join(self.program_folder, "Дом 家-" + name)
                os.makedirs(os.path.join(home, "读数"))
                names = os.path.join(home, "имена.txt")
                with open(names, "wb") as f:
                    f.write(("%s %s\n%s %s\n" % (FIRST, KITCHEN, SECOND, ATTIC)).encode("utf-8"))
                table = os.path.join(home, "读数", "温度-Кухня.csv")
                done = self.run_reader("COM3", "--all", "--names", names, "--format", "csv",
                                       "--output", table)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                # The very name asked for, in UTF-8 on the Unix side.
                self.assertIn("温度-Кухня.csv".encode("utf-8"),
                              os.listdir(os.path.join(home, "读数").encode("utf-8")))
                with open(table, "rb") as f:
                    rows = list(csv.DictReader(io.StringIO(f.read().decode("utf-8"))))
                self.assertEqual(sorted((r["sensor"], r["name"]) for r in rows),
                                 sorted([(FIRST, KITCHEN), (SECOND, ATTIC)]))
                # The metrics file is written beside and moved over its name.
                metrics = os.path.join(home, "метрики-指标.prom")
                done = self.run_reader("COM3", "--all", "--names", names,
                                       "--format", "prometheus", "--output", metrics)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(metrics, "rb") as f:
                    exposition = f.read()
                for code, label in ((FIRST, KITCHEN), (SECOND, ATTIC)):
                    self.assertIn(('ds18b20_temperature_celsius{port="COM3",sensor="%s",name="%s"}'
                                   % (code, label)).encode("utf-8"), exposition)
                # A message names the file as it was given.
                with open(names, "ab") as f:
                    f.write(b"28 nonsense\n")
                done = self.run_reader("COM3", "--all", "--names", names)
                self.assertEqual((done.returncode, done.stdout), (64, b""))
                self.assertIn((names + ":3: '28' is no ROM code").encode("utf-8"), done.stderr)

    def test_a_program_folder_outside_the_code_page_keeps_its_setting_ini(self):
        self.sensor(23.4)
        folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Термометр 温度计")
        os.makedirs(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        exe = os.path.join(folder, "ds18b20-read.exe")
        shutil.copy2(os.environ["THERMO_READER"], exe)
        with open(os.path.join(folder, "Setting.ini"), "wb") as f:
            f.write(b"Port = com3\r\n")
        for name in self.locales():
            self.in_locale(name)
            with self.subTest(locale=name):
                done = subprocess.run(["wine", exe, "--format", "csv"], cwd=self.cwd, env=self.env,
                                      capture_output=True, timeout=RUN_TIMEOUT_S)
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = list(csv.DictReader(io.StringIO(self.text(done.stdout))))
                self.assertEqual([(r["port"], r["celsius"]) for r in rows], [("COM3", "23.3750")])

    def run_on_console(self, *args):
        """The exit status and the lines the program shows on a terminal of
        its own, which Wine gives it as a console."""
        master, slave = pty.openpty()
        program = subprocess.Popen(self.command + list(args), cwd=self.cwd, env=self.env,
                                   stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown = b""
        try:
            while select.select([master], [], [], RUN_TIMEOUT_S)[0]:
                try:
                    piece = os.read(master, 4096)
                except OSError:  # the terminal's last user has gone
                    break
                if not piece:
                    break
                shown += piece
        finally:
            os.close(master)
        status = program.wait(timeout=RUN_TIMEOUT_S)
        text = CONSOLE_CONTROLS.sub(b"", shown).replace(b"\r", b"")
        return status, [line for line in text.split(b"\n") if line]

    def test_a_console_shows_names_in_any_script(self):
        self.bus()
        for name in self.locales():
            self.in_locale(name)
            with self.subTest(locale=name):
                status, lines = self.run_on_console(
                    "COM3", "--all", "--name", FIRST + "=" + KITCHEN, "--name", SECOND + "=" + ATTIC)
                self.assertEqual(status, 0, lines)
                self.assertEqual(sorted(lines), sorted([(KITCHEN + ": 20.0 °C").encode("utf-8"),
                                                        (ATTIC + ": -10.1 °C").encode("utf-8")]))
                status, lines = self.run_on_console("COM3", "--names", "/нет/файла-文件.txt")
                self.assertEqual(status, 64, lines)
                self.assertIn("/нет/файла-文件.txt".encode("utf-8"), b"".join(lines))


if __name__ == "__main__":
    unittest.main()
