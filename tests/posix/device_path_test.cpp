#include "platform/posix/device_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

struct PathCase {
  const char* name;
  const char* pattern;
  const char* path;  // "" when the name stands for no device
};

class DevicePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, MapsComNamesThroughThePattern) {
  const PathCase& c = GetParam();
  EXPECT_EQ(DevicePathFor(c.name, c.pattern), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DevicePathTest,
    testing::Values(PathCase{"COM0", "/dev/ttyUSB%d", "/dev/ttyUSB0"},
                    PathCase{"COM10", "/dev/ttyUSB%d", "/dev/ttyUSB10"},
                    PathCase{"COM2147483647", "/dev/ttyS%d", "/dev/ttyS2147483647"},
                    PathCase{"COM2147483648", "/dev/ttyS%d", ""},
                    PathCase{"COM", "/dev/ttyUSB%d", ""},
                    PathCase{"COM-1", "/dev/ttyUSB%d", ""},
                    PathCase{"COM-0", "/dev/ttyUSB%d", ""},
                    PathCase{"COM+1", "/dev/ttyUSB%d", ""},
                    PathCase{"COM01", "/dev/ttyUSB%d", ""},
                    PathCase{"COM00", "/dev/ttyUSB%d", ""},
                    PathCase{"com1", "/dev/ttyUSB%d", ""},
                    PathCase{" COM1", "/dev/ttyUSB%d", ""},
                    PathCase{"COM1 ", "/dev/ttyUSB%d", ""},
                    PathCase{"COM1/../x", "/dev/ttyUSB%d", ""},
                    PathCase{"COM0x1", "/dev/ttyUSB%d", ""},
                    PathCase{"LPT1", "/dev/ttyUSB%d", ""},
                    PathCase{"", "/dev/ttyUSB%d", ""}));

INSTANTIATE_TEST_SUITE_P(
    Patterns, DevicePathTest,
    testing::Values(PathCase{"COM3", "/dev/ttyACM%d", "/dev/ttyACM3"},
                    PathCase{"COM3", "/tmp/ports/COM%d.link", "/tmp/ports/COM3.link"},
                    PathCase{"COM3", "%d", "3"},
                    // Plain text: no other "%" sequence means anything.
                    PathCase{"COM3", "/tmp/%s/%x%d%n", "/tmp/%s/%x3%n"},
                    PathCase{"COM3", "/tmp/%%d", "/tmp/%3"},
                    PathCase{"COM3", "/dev/ttyUSB", ""},
                    PathCase{"COM3", "/dev/ttyUSB%i", ""},
                    PathCase{"COM3", "/dev/tty%dUSB%d", ""},
                    PathCase{"COM3", "", ""}));

class PortPatternTest : public testing::Test {
 protected:
  void TearDown() override { unsetenv("DS18B20_COM_PATTERN"); }
};

TEST_F(PortPatternTest, DefaultsToUsbAdaptersAndTakesTheEnvironment) {
  unsetenv("DS18B20_COM_PATTERN");
  EXPECT_EQ(PortPattern(), "/dev/ttyUSB%d");
  setenv("DS18B20_COM_PATTERN", "", 1);
  EXPECT_EQ(PortPattern(), "/dev/ttyUSB%d");
  setenv("DS18B20_COM_PATTERN", "/dev/ttyS%d", 1);
  EXPECT_EQ(PortPattern(), "/dev/ttyS%d");
}
