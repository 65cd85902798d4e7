"""The Debian package as a user meets it: installed on this machine with
apt-get, the installed program started against the installed virtual sensor
with a home of the test's own on a private X display, then removed.

Usage: deb_test.py DEB SOURCE   (as root, or with sudo at hand)
Changes the machine: a ds18b20-thermometer package installed before is
purged first, and the one under test is purged at the end.
"""

import gzip
import io
import os
import re
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(2)) if len(sys.argv) > 2 else None
DEB = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
sys.path.insert(0, os.path.join(SOURCE or ".", "tests", "qt"))
from desktop_session import DesktopSession  # noqa: E402

PACKAGE = "ds18b20-thermometer"
PROGRAM = "/usr/bin/ds18b20-thermometer"
SIM = "/usr/bin/ds18b20-sim"
READER = "/usr/bin/ds18b20-read"
UNIT = "/usr/lib/systemd/system/ds18b20-read@.service"
DEFAULTS = "/etc/default/ds18b20-read"
PORT_OPEN = "Порт открыт"
NO_PORT = "Не удалось открыть порт"
SAVED = b"Port = COM0\r\n"
READING_S = 8.0


def as_root(args):
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(prefix + args, check=True, env=env, stdout=subprocess.DEVNULL)


def is_installed():
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", PACKAGE],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip() == "install ok installed"


def owned_by_a_package(path):
    return subprocess.run(["dpkg-query", "-S", path], capture_output=True).returncode == 0


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(\S+ VERSION ([0-9.]+)", f.read(), re.M).group(1)


def deb_field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], check=True, capture_output=True,
                          text=True).stdout.strip()


def deb_paths():
    """Every path the package holds, as installed: '/usr/bin/...'; folders end in '/'."""
    listing = subprocess.run(["dpkg-deb", "-c", DEB], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    return [line.split(None, 5)[5].split(" -> ")[0][1:] for line in listing]


def deb_bytes(path):
    """One file the package holds, given as installed: '/usr/...'."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", DEB], check=True,
                         capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as files:
        return files.extractfile("." + path).read()


def deb_text(path):
    return deb_bytes(path).decode("utf-8")


def words(text):
    return text.split()


class PackageFilesTest(unittest.TestCase):
    def test_the_copyright_file_grants_the_trees_mit_licence_as_expat(self):
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            title, holder, grant = f.read().split("\n\n", 2)
        self.assertEqual((title, holder[:15]), ("MIT License", "Copyright (c) 2"))
        copyright = deb_text("/usr/share/doc/%s/copyright" % PACKAGE)
        header, files, licence = copyright.split("\n\n")
        self.assertEqual(header.splitlines()[0],
                         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertIn("Files: *\nCopyright: %s\nLicense: Expat" % holder[len("Copyright (c) "):],
                      files)
        first, *text = licence.splitlines()
        self.assertEqual(first, "License: Expat")
        self.assertTrue(all(line.startswith(" ") for line in text), "continuation lines")
        self.assertEqual(words(" ".join(line for line in text if line != " .")), words(grant))

    def test_manual_pages_format_at_80_columns_and_name_each_other(self):
        programs = ("ds18b20-thermometer", "ds18b20-read", "ds18b20-sim")
        for program in programs:
            with self.subTest(program=program):
                page = "/usr/share/man/man1/%s.1.gz" % program
                with tempfile.NamedTemporaryFile(suffix=".1") as f:
                    f.write(gzip.decompress(deb_bytes(page)))
                    f.flush()
                    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
                    run = subprocess.run(["man", "--warnings", "-l", f.name], capture_output=True,
                                         text=True, env=env)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                see_also = run.stdout.split("SEE ALSO")[-1]
                for other in programs:
                    if other != program:
                        self.assertIn(other + "(1)", see_also)

    def test_lintian_pedantic_finds_no_hardening_tag(self):
        run = subprocess.run(["lintian", "-EvIL", "+pedantic", DEB], capture_output=True, text=True)
        tags = [line for line in run.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        self.assertEqual([tag for tag in tags if " hardening-" in tag], [], run.stdout)
        # What is left goes into the log, for whoever reads it.
        print("\nlintian -EvIL +pedantic:", *(tags or ["nothing"]), sep="\n  ", file=sys.stderr)


class InstalledPackageTest(unittest.TestCase):
    def test_installs_runs_remembers_the_port_and_leaves_nothing_when_purged(self):
        version = project_version()
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
        self.assertEqual(os.path.basename(DEB), "%s_%s_%s.deb" % (PACKAGE, version, arch))
        self.assertEqual(deb_field("Version"), version)
        self.assertIn("libqt6widgets6", deb_field("Depends"), "dependencies from the libraries")
        paths = deb_paths()
        for wanted in (PROGRAM, SIM, READER, "/usr/share/man/man1/ds18b20-thermometer.1.gz",
                       "/usr/share/man/man1/ds18b20-sim.1.gz",
                       "/usr/share/man/man1/ds18b20-read.1.gz",
                       "/usr/share/applications/ds18b20-thermometer.desktop",
                       "/usr/share/icons/hicolor/32x32/apps/ds18b20-thermometer.png",
                       "/usr/share/doc/ds18b20-thermometer/copyright", UNIT, DEFAULTS):
            self.assertIn(wanted, paths)

        # An install left by an earlier run goes first, so that this one is fresh.
        if is_installed():
            as_root(["apt-get", "remove", "--purge", "-y", PACKAGE])
        as_root(["apt-get", "install", "-y", DEB])
        self.addCleanup(lambda: is_installed() and as_root(["apt-get", "remove", "--purge", "-y", PACKAGE]))
        self.assertTrue(is_installed())
        with gzip.open("/usr/share/man/man1/ds18b20-thermometer.1.gz", "rt", encoding="utf-8") as f:
            page = f.read()
        for phrase in (version, "DS18B20_COM_PATTERN", "dialout", "Setting.ini", "ds18b20\\-sim"):
            self.assertIn(phrase, page)

        for program in (READER, SIM):
            said = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10)
            self.assertEqual((said.returncode, said.stdout.splitlines()[0]),
                             (0, "%s %s" % (os.path.basename(program), version)))
        self.check_the_service()
        self.run_installed_program()

        as_root(["apt-get", "remove", "--purge", "-y", PACKAGE])
        self.assertFalse(is_installed())
        for path in paths:
            with self.subTest(path=path):
                if path.endswith("/"):
                    # Shared folders such as /usr/bin stay; the package's own go.
                    self.assertTrue(not os.path.exists(path) or owned_by_a_package(path.rstrip("/")))
                else:
                    self.assertFalse(os.path.lexists(path))

    def check_the_service(self):
        # Installed, and disabled until the user enables an instance.
        enabled = subprocess.run(["systemctl", "--root=/", "is-enabled", "ds18b20-read@COM0.service"],
                                 capture_output=True, text=True)
        self.assertEqual(enabled.stdout.strip(), "disabled", enabled.stderr)
        wanted = subprocess.run(["find", "/etc/systemd", "-name", "ds18b20-read@*"],
                                capture_output=True, text=True)
        self.assertEqual(wanted.stdout, "")
        verified = subprocess.run(["systemd-analyze", "verify", "ds18b20-read@COM0.service"],
                                  capture_output=True, text=True)
        self.assertEqual((verified.returncode, verified.stdout + verified.stderr), (0, ""))
        conffiles = subprocess.run(["dpkg-query", "-W", "-f", "${Conffiles}", PACKAGE],
                                   capture_output=True, text=True).stdout
        self.assertIn(DEFAULTS, conffiles)
        with open(DEFAULTS, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        self.assertTrue(lines and all(line.startswith("#") for line in lines), lines)
        self.assertTrue(any("DS18B20_READ_OPTIONS=" in line for line in lines), lines)

    def run_installed_program(self):
        session = DesktopSession(PROGRAM, SIM)
        self.addCleanup(session.close)
        session.sensor(0, 23.4)
        elsewhere = os.path.join(session.folder, "elsewhere")

        first = session.start_program(None, elsewhere)
        seen = first.wait_texts(status=NO_PORT, port="", timeout_s=READING_S)
        self.assertEqual((seen[1], seen[2]), ("", NO_PORT), seen)
        # The arrow key on the closed list picks its first port.
        session.key("Down")
        seen = first.wait_texts(status=PORT_OPEN, temperature="23.4 °C", port="COM0",
                                timeout_s=READING_S)
        self.assertEqual(seen[1:], ["COM0", PORT_OPEN, "23.4 °C"])
        self.close(first)

        with open(session.settings_path, "rb") as f:
            self.assertEqual(f.read(), SAVED)
        config = os.path.dirname(os.path.dirname(session.settings_path))
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o700)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertFalse(os.path.lexists("/usr/bin/Setting.ini"))

        # The command-line reader finds the port the window remembered.
        env = dict(session.env, DS18B20_COM_PATTERN=os.path.join(session.port_folder, "COM%d"))
        read = subprocess.run([READER], env=env, cwd=elsewhere, capture_output=True, encoding="utf-8",
                              timeout=10)
        self.assertEqual((read.returncode, read.stdout), (0, "23.4 °C\n"), read.stderr)

        second = session.start_program(None, elsewhere)
        seen = second.wait_texts(status=PORT_OPEN, temperature="23.4 °C", port="COM0",
                                 timeout_s=READING_S)
        self.assertEqual(seen[1:], ["COM0", PORT_OPEN, "23.4 °C"])
        self.close(second)

    def close(self, program):
        program.request_close()
        code, _ = program.wait_exit(10.0)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
