"""The built Linux program against virtual sensors, read through its
accessibility tree and driven with real key presses, mouse clicks and the
window manager's close request, on a private X display.

Needs THERMO_PROGRAM, THERMO_SIM and THERMO_ARTIFACTS in the environment
(CTest sets them).
"""

import fcntl
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from desktop_session import (DesktopSession, STATE_FOCUSED, has_state,  # noqa: E402
                             wait_for)

PORT_OPEN = "Порт открыт"
NO_PORT = "Не удалось открыть порт"
NO_SENSOR = "Не найден датчик температуры"
CRC_ERROR = "Ошибка CRC"
# A pulled adapter's port takes no line settings any more.
BAUD_ERROR = "Ошибка изменения скорости порта"
# From the user's pick of the replugged port to its reading: one conversion
# and a little.
REPLUG_READING_S = 2.0

# The first reading comes one conversion after the start; allow for a slow machine.
FIRST_READING_S = 6.0
# A close must end the process within 200 ms; the bound here only keeps a
# loaded CI machine from failing the test, the benchmark reports the figure.
CLOSE_BOUND_S = 1.5

ROLES = ["label", "combo box", "label", "text"]  # by control number


def read_layout():
    """The window's client size and its controls' x, y, width and height by
    number, from the table the C++ window tests include."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "window_layout.h")
    with open(path, encoding="utf-8") as table:
        text = table.read()
    client = tuple(int(re.search(r"kLayoutClient%s = (\d+);" % side, text).group(1))
                   for side in ("Width", "Height"))
    rows = re.findall(r"^ *\{(\d+), (\d+), (\d+), (\d+), (\d+)\},", text, re.MULTILINE)
    places = {int(row[0]): tuple(int(n) for n in row[1:]) for row in rows}
    return client, [places[number] for number in range(len(ROLES))]


CLIENT_SIZE, PLACES = read_layout()


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.session = DesktopSession(os.environ["THERMO_PROGRAM"], os.environ["THERMO_SIM"])
        self.addCleanup(self.session.close)
        self.program_folder = os.path.join(self.session.folder, "program")
        os.makedirs(self.program_folder)

    # --- helpers

    def remember(self, text):
        self.session.remember(text)

    def setting_path(self):
        return self.session.settings_path

    def start(self, cwd_name="elsewhere", **kwargs):
        return self.session.start_program(
            self.program_folder, os.path.join(self.session.folder, cwd_name), **kwargs)

    def assert_texts(self, program, status=None, temperature=None, port=None,
                     timeout_s=FIRST_READING_S):
        seen = program.wait_texts(status=status, temperature=temperature, port=port,
                                  timeout_s=timeout_s)
        if status is not None:
            self.assertEqual(seen[2], status, seen)
        if temperature is not None:
            self.assertEqual(seen[3], temperature, seen)
        if port is not None:
            self.assertEqual(seen[1], port, seen)
        return seen

    def close_and_wait(self, program):
        asked = program.request_close()
        code, ended = program.wait_exit(10.0)
        self.assertIsNotNone(code, "the program did not end after the close request")
        self.assertEqual(code, 0)
        return ended - asked

    def list_items(self, program):
        combo = program.controls()[1]
        return [item.name() for item in combo.children()[0].children()]

    def pick_with_mouse(self, program, name):
        combo = program.controls()[1]
        x, y, width, height = combo.extents()
        self.session.click(x + width // 2, y + height // 2)
        popup = combo.children()[0]

        def item_shown():
            for item in popup.children():
                if item.name() == name and item.extents()[2] > 0:
                    return item
            return None
        item = wait_for(item_shown, 5.0)
        self.assertIsNotNone(item, "the list did not drop down")
        self.assertGreaterEqual(popup.extents()[1], y + height - 1, "the list opens below the box")
        # The list ignores a release right after the click that opened it.
        time.sleep(0.5)
        x, y, width, height = item.extents()
        self.session.click(x + width // 2, y + height // 2)

    # --- the tests

    def test_shows_the_sensor_reading_in_its_window(self):
        self.session.sensor(0, 23.4)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        # Under a comma locale (the session runs with ru_RU.UTF-8): still a point.
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")

        window = program.window()
        x, y, width, height = window.extents()
        self.assertEqual((width, height), CLIENT_SIZE)
        screen_width, screen_height = self.session.screen_size()
        # No window manager frames it here, so the outer size is the client area.
        self.assertEqual(x, (screen_width - min(screen_width, width)) // 2)
        self.assertEqual(y, (screen_height - min(screen_height, height)) // 2)
        controls = program.controls()
        self.assertEqual(len(controls), 4)
        for number, (role, (cx, cy, cw, ch)) in enumerate(zip(ROLES, PLACES)):
            with self.subTest(control=number):
                self.assertEqual(controls[number].role(), role)
                self.assertEqual(controls[number].extents(), (x + cx, y + cy, cw, ch))
        self.assertEqual(controls[0].text(), "Порт:")
        self.assertEqual(self.list_items(program), ["COM0"])

        artifacts = os.environ["THERMO_ARTIFACTS"]
        os.makedirs(artifacts, exist_ok=True)
        self.session.screenshot(os.path.join(artifacts, "qt-window.png"), (x, y, width, height))

        # The keyboard reaches the list first; Tab moves to the field, which
        # takes no typing.
        self.assertTrue(has_state(controls[1], STATE_FOCUSED))
        self.session.key("Tab")
        self.assertTrue(wait_for(lambda: has_state(controls[3], STATE_FOCUSED), 5.0))
        for key in ("BackSpace", "Delete", "5"):
            self.session.key(key)
        time.sleep(0.2)
        self.assertEqual(controls[3].text(), "23.4 °C")
        self.session.key("Tab")
        self.assertTrue(wait_for(lambda: has_state(controls[1], STATE_FOCUSED), 5.0))

    def test_controls_keep_their_pixels_and_the_font_follows_the_resolution(self):
        heights = {}
        for dpi in (96, 120, 144):
            with self.subTest(dpi=dpi):
                session = DesktopSession(os.environ["THERMO_PROGRAM"], os.environ["THERMO_SIM"],
                                         dpi=dpi)
                self.addCleanup(session.close)
                session.sensor(0, 23.4)
                folder = os.path.join(session.folder, "program")
                os.makedirs(folder)
                session.remember(b"Port = COM0\r\n")
                program = session.start_program(folder, folder)
                self.assert_texts(program, temperature="23.4 °C")
                x, y, width, height = program.window().extents()
                self.assertEqual((width, height), CLIENT_SIZE)
                field = program.controls()[3]
                fx, fy, fw, fh = PLACES[3]
                self.assertEqual(field.extents(), (x + fx, y + fy, fw, fh))
                heights[dpi] = field.character_extents(0)[3]
                session.close()
        # 22 pt is 29, 37 and 44 pixels at these resolutions.
        self.assertAlmostEqual(heights[120] / heights[96], 37 / 29, delta=0.08)
        self.assertAlmostEqual(heights[144] / heights[96], 44 / 29, delta=0.08)

    def test_a_new_temperature_shows_within_one_and_a_half_seconds(self):
        sensor = self.session.sensor(0, 20.0)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="20.0 °C")
        for celsius, shown in ((-10.1, "-10.1 °C"), (85.5, "85.5 °C"), (0.4, "0.4 °C")):
            with self.subTest(celsius=celsius):
                sensor.command("temp %s" % celsius)
                changed = time.monotonic()
                self.assert_texts(program, temperature=shown, timeout_s=5.0)
                self.assertLessEqual(time.monotonic() - changed, 1.5)

    def test_a_ds18s20_alone_shows_its_own_temperature(self):
        sensor = self.session.sensor(0, 20.0)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="20.0 °C")
        # Its half-degree register read as sixteenths would show 3.1 °C.
        sensor.command("remove 288D7C6B5A010023")
        sensor.command("add 10AA000000000068:25.0625")
        self.assert_texts(program, status=PORT_OPEN, temperature="25.1 °C", timeout_s=5.0)
        sensor.command("temp -10.125")
        self.assert_texts(program, status=PORT_OPEN, temperature="-10.1 °C", timeout_s=5.0)

    def test_each_fault_shows_its_message(self):
        sensor = self.session.sensor(0, 21.5)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="21.5 °C")
        cases = [  # fault, status, field
            ("nodevice", NO_SENSOR, ""),
            ("noecho", NO_SENSOR, ""),
            ("extra", NO_SENSOR, ""),
            # The last good reading stays while the blocks fail their check.
            ("badcrc", CRC_ERROR, "21.5 °C"),
            # Late echoes read as 0xFF bytes, which fail the check too.
            ("delay 40", CRC_ERROR, "21.5 °C"),
        ]
        for fault, status, field in cases:
            with self.subTest(fault=fault):
                sensor.command("fault " + fault)
                self.assert_texts(program, status=status, temperature=field, timeout_s=8.0)
                sensor.command("fault none")
                self.assert_texts(program, status=PORT_OPEN, temperature="21.5 °C",
                                  timeout_s=8.0)

    def test_choosing_a_port_moves_the_next_cycle_to_it(self):
        first = self.session.sensor(0, 23.4)
        second = self.session.sensor(1, 30.5)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
        self.assertEqual(self.list_items(program), ["COM0", "COM1"])

        # The arrow key on the closed list picks the next port.
        self.session.key("Down")
        self.assert_texts(program, status=PORT_OPEN, temperature="30.5 °C", port="COM1")
        closed_at = float([line for line in first.trace() if line[-1] == "port closed"][-1][0])
        later = [line for line in first.trace() if float(line[0]) > closed_at]
        self.assertFalse([line for line in later if line[1] != "-"],
                         "bytes reached COM0 after the switch")

        # And the mouse picks it back.
        self.pick_with_mouse(program, "COM0")
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
        self.assertTrue([line for line in second.trace() if line[-1] == "port closed"])

    def test_a_switch_to_a_port_that_cannot_be_read_forgets_the_old_reading(self):
        self.session.sensor(0, 36.6)
        # Three sensors of different temperatures answer one Skip ROM read
        # together: their wired AND is a CRC error each cycle.
        crowded = desktop_session.Sensor(
            self.session.sim, os.path.join(self.session.port_folder, "COM1"),
            self.session.folder, 25, env=self.session.env,
            options=["--sensor", "28000000000001:20.5", "--sensor", "28000000000002:31.25",
                     "--sensor", "28000000000003:-7"])
        self.addCleanup(crowded.stop)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="36.6 °C", port="COM0")
        self.session.key("Down")
        self.assert_texts(program, status=CRC_ERROR, temperature="", port="COM1")
        # Several cycles on: no number of the other adapter comes back.
        time.sleep(2.5)
        self.assertEqual(program.texts()[1:], ["COM1", CRC_ERROR, ""])
        # Back on COM0, its own reading shows again.
        self.pick_with_mouse(program, "COM0")
        self.assert_texts(program, status=PORT_OPEN, temperature="36.6 °C", port="COM0")

    def test_after_a_replug_picking_the_same_port_again_brings_the_reading_back(self):
        sensor = self.session.sensor(0, 23.4)
        self.remember(b"Port = COM0\r\n")
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
        combo = program.controls()[1]

        def pick_with_keyboard(name):
            # F4 opens the list on its selected item, Return picks it.
            self.session.key("F4")
            popup = combo.children()[0]
            self.assertTrue(wait_for(lambda: any(
                item.name() == name and item.extents()[2] > 0 for item in popup.children()), 5.0),
                "the list did not drop down")
            time.sleep(0.2)
            self.session.key("Return")

        picks = [("mouse", lambda: self.pick_with_mouse(program, "COM0")),
                 ("keyboard", lambda: pick_with_keyboard("COM0"))]
        for how, pick in picks:
            with self.subTest(pick=how):
                sensor.command("unplug")
                self.assert_texts(program, status=BAUD_ERROR, temperature="", timeout_s=8.0)
                sensor.command("plug")
                # The old port stays dead until the user picks it again.
                time.sleep(1.5)
                self.assertEqual(program.texts()[2], BAUD_ERROR)
                self.assertTrue(has_state(combo, STATE_FOCUSED))
                pick()
                picked = time.monotonic()
                self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0",
                                  timeout_s=5.0)
                self.assertLessEqual(time.monotonic() - picked, REPLUG_READING_S)

    def test_without_a_port_the_status_says_so_and_the_field_stays_empty(self):
        program = self.start()
        self.assert_texts(program, status=NO_PORT, temperature="", port="")
        self.assertEqual(self.list_items(program), [])
        self.close_and_wait(program)
        with open(self.setting_path(), "rb") as f:
            self.assertEqual(f.read(), b"Port = \r\n")

    def assert_remembered(self, content):
        with open(self.setting_path(), "rb") as f:
            self.assertEqual(f.read(), content, "Setting.ini was changed")

    def test_a_file_the_window_found_no_port_in_stays_as_it_was(self):
        # Only COM1 is there: the remembered COM0 is unplugged.
        self.session.sensor(1, 30.5)
        cases = [
            ("unplugged", b"; my sensor\r\nport=com0\r\n"),
            ("several groups", b"[Serial]\r\nPort = COM1\r\n[Window]\r\nx = 1\r\n"),
            # Over the 16 MiB the program reads.
            ("too large to read", b"Port = COM1\r\n" + b";" * (17 << 20)),
        ]
        for name, content in cases:
            with self.subTest(name):
                self.remember(content)
                os.chmod(self.setting_path(), 0o640)
                program = self.start()
                self.assert_texts(program, status=NO_PORT, temperature="", port="")
                self.close_and_wait(program)
                self.assert_remembered(content)
                self.assertEqual(os.stat(self.setting_path()).st_mode & 0o777, 0o640)

        # Plugged in again, the remembered port is chosen and read.
        self.session.sensor(0, 23.4)
        self.remember(cases[0][1])
        program = self.start()
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")

    def test_a_port_held_by_another_program_stays_remembered(self):
        self.session.sensor(0, 23.4)
        hand_made = b"port=com0\r\n"
        self.remember(hand_made)
        # Another program holds the port as this one does: with an exclusive lock.
        holder = os.open(os.path.join(self.session.port_folder, "COM0"), os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        program = self.start()
        self.assert_texts(program, status=NO_PORT, port="")
        self.close_and_wait(program)
        self.assert_remembered(hand_made)
        os.close(holder)

        # A first window has it; a second one finds it busy and leaves the file.
        first = self.start()
        self.assert_texts(first, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
        second = self.start(cwd_name="second")
        self.assert_texts(second, status=NO_PORT, port="")
        self.close_and_wait(second)
        self.assert_remembered(hand_made)
        self.close_and_wait(first)
        self.assert_remembered(b"Port = COM0\r\n")

    def test_the_end_of_the_session_closes_the_window_and_saves_the_chosen_port(self):
        self.session.sensor(0, 23.4)
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(name):
                if os.path.exists(self.setting_path()):
                    os.remove(self.setting_path())
                program = self.start()
                self.assert_texts(program, status=NO_PORT, port="")
                self.session.key("Down")
                self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
                os.kill(program.pid, getattr(signal, name))
                code, _ = program.wait_exit(10.0)
                self.assertEqual(code, 0)
                self.assert_remembered(b"Port = COM0\r\n")

    def test_a_lost_display_is_reported_and_ends_the_program(self):
        self.session.sensor(0, 23.4)
        self.remember(b"Port = COM0\r\n")
        errors = os.path.join(self.session.folder, "errors.txt")
        with open(errors, "wb") as stream:
            program = self.start(stderr=stream)
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C")
        self.session.end_display()
        code, _ = program.wait_exit(10.0)
        self.assertEqual(code, 1, "the program did not end with 1 when its display went away")
        with open(errors, encoding="utf-8", errors="replace") as f:
            self.assertIn("ds18b20-thermometer: the connection to the display is lost", f.read())
        # The port is free again.
        port = os.open(os.path.join(self.session.port_folder, "COM0"), os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(port, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.close(port)

    def test_the_chosen_port_is_saved_in_the_users_config_folder_and_chosen_again(self):
        self.session.sensor(0, 23.4)
        self.session.sensor(1, 30.5)
        program = self.start(cwd_name="first-folder")
        self.assert_texts(program, status=NO_PORT, port="")
        self.session.key("Down")
        self.assert_texts(program, status=PORT_OPEN, temperature="23.4 °C", port="COM0")
        self.session.key("Down")
        self.assert_texts(program, status=PORT_OPEN, temperature="30.5 °C", port="COM1")
        self.close_and_wait(program)
        with open(self.setting_path(), "rb") as f:
            self.assertEqual(f.read(), b"Port = COM1\r\n")
        # Nothing beside the program, nothing in the working directory.
        self.assertEqual(os.listdir(self.program_folder), ["ds18b20-thermometer"])
        self.assertEqual(os.listdir(os.path.join(self.session.folder, "first-folder")), [])

        again = self.start(cwd_name="second-folder")
        self.assert_texts(again, status=PORT_OPEN, temperature="30.5 °C", port="COM1")

    def test_closing_mid_conversion_or_mid_byte_ends_promptly_after_saving(self):
        cases = [  # fault on the bus, when to close
            (None, "Convert T"),      # during the 800 ms conversion wait
            ("delay 60", "idle"),     # while late echoes are awaited in slots
        ]
        for fault, moment in cases:
            with self.subTest(fault=fault):
                sensor = self.session.sensor(0, 19.9, fault=fault)
                self.remember(b"Port = COM0\r\n")
                program = self.start()
                if fault is None:
                    self.assert_texts(program, status=PORT_OPEN, temperature="19.9 °C")
                else:
                    program.window()
                seen = len(sensor.trace())
                self.assertTrue(wait_for(
                    lambda: any(moment in line[-1] for line in sensor.trace()[seen:]), 8.0))
                time.sleep(0.1)
                self.assertLess(self.close_and_wait(program), CLOSE_BOUND_S)
                with open(self.setting_path(), "rb") as f:
                    self.assertEqual(f.read(), b"Port = COM0\r\n")
                self.assertEqual(sensor.trace()[-1][-1], "port closed")
                sensor.stop()

    def test_started_with_its_output_closed_nothing_but_readings_reach_the_bus(self):
        sensor = self.session.sensor(0, 22.5)
        self.remember(b"Port = COM0\r\n")
        program = self.start(closed_streams=True)
        self.assert_texts(program, status=PORT_OPEN, temperature="22.5 °C")
        sent = {f[2] for f in sensor.trace() if len(f) > 2 and f[2] != "-"}
        # The reset and the slot bytes; any text would show as other bytes.
        self.assertLessEqual(sent, {"F0", "FF", "00"})

    def test_reads_no_arguments_and_ends_with_zero_without_a_display(self):
        env = dict(self.session.env)
        env.pop("DISPLAY")
        # Were -platform read, the program would run on the offscreen platform
        # and never end.
        result = subprocess.run(
            [os.environ["THERMO_PROGRAM"], "-platform", "offscreen"], env=env,
            cwd=self.session.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            timeout=20)
        self.assertEqual(result.returncode, 0)

    def test_a_pattern_without_one_number_is_told_on_standard_error(self):
        env = dict(self.session.env)
        env.pop("DISPLAY")
        env["DS18B20_COM_PATTERN"] = "/tmp/\x1b[31mtty%s"
        result = subprocess.run([os.environ["THERMO_PROGRAM"]], env=env, cwd=self.session.folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(result.returncode, 0)
        said = result.stderr.decode("utf-8").splitlines()
        self.assertEqual(said[0], "ds18b20-thermometer: DS18B20_COM_PATTERN '/tmp/\\x1B[31mtty%s' "
                         "must hold exactly one %d, where the port's number goes, and no other %; "
                         "no port can be opened")


if __name__ == "__main__":
    unittest.main()
