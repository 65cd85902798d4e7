#include "platform/posix/device_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/port_device.h"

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
                    // Exactly one "%d" and no other "%", not even "%%".
                    PathCase{"COM3", "/tmp/%s/%x%d%n", ""},
                    PathCase{"COM3", "/tmp/%%d", ""},
                    PathCase{"COM3", "/tmp/%d%", ""},
                    PathCase{"COM3", "/tmp/100%/%d", ""},
                    PathCase{"COM3", "/dev/ttyUSB", ""},
                    PathCase{"COM3", "/dev/ttyUSB%i", ""},
                    PathCase{"COM3", "/dev/tty%dUSB%d", ""},
                    PathCase{"COM3", "", ""}));

// Stand-in device nodes in a folder of the test's own in place of /dev.
class DefaultDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/default-device-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void Make(const char* name) const { std::ofstream(folder_ + name).put('x'); }
  std::string folder_;
};

TEST_F(DefaultDeviceTest, UsbAdaptersFirstAndAcmOnesWhereOnlyTheyExist) {
  EXPECT_EQ(DefaultDevicePathFor("COM0", folder_), folder_ + "ttyUSB0") << "neither: ttyUSB";
  Make("ttyACM0");
  EXPECT_EQ(DefaultDevicePathFor("COM0", folder_), folder_ + "ttyACM0");
  Make("ttyUSB0");
  EXPECT_EQ(DefaultDevicePathFor("COM0", folder_), folder_ + "ttyUSB0") << "both: ttyUSB";
  Make("ttyACM12");
  EXPECT_EQ(DefaultDevicePathFor("COM12", folder_), folder_ + "ttyACM12");
  EXPECT_EQ(DefaultDevicePathFor("COM1", folder_), folder_ + "ttyUSB1");
  EXPECT_EQ(DefaultDevicePathFor("com12", folder_), "");
  EXPECT_EQ(DefaultDevicePathFor("COM012", folder_), "");
}

class PortPatternTest : public testing::Test {
 protected:
  void TearDown() override { unsetenv("DS18B20_COM_PATTERN"); }
};

TEST_F(PortPatternTest, TheEnvironmentOrTheUsualDevices) {
  unsetenv("DS18B20_COM_PATTERN");
  EXPECT_EQ(PortPattern(), "");
  EXPECT_EQ(PortNamingProblem(), "");
  setenv("DS18B20_COM_PATTERN", "", 1);
  EXPECT_EQ(PortPattern(), "");
  EXPECT_EQ(PortNamingProblem(), "");
  setenv("DS18B20_COM_PATTERN", "/dev/ttyS%d", 1);
  EXPECT_EQ(PortDevice("COM4"), "/dev/ttyS4");
  EXPECT_EQ(PortNamingProblem(), "");
}

TEST_F(PortPatternTest, DevicePathsStandForThemselves) {
  setenv("DS18B20_COM_PATTERN", "/dev/ttyS%d", 1);
  EXPECT_EQ(PortDevice("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");
  EXPECT_EQ(PortDevice("dev/ttyS1"), "");
  EXPECT_TRUE(IsDevicePath("/dev/ttyUSB0"));
  EXPECT_FALSE(IsDevicePath("COM3"));
}

TEST_F(PortPatternTest, AnUnusablePatternIsToldWithItsBytesMadePrintable) {
  setenv("DS18B20_COM_PATTERN", "/dev/\x1b]0;x\x07tty%s", 1);
  EXPECT_EQ(PortDevice("COM3"), "");
  EXPECT_EQ(PortNamingProblem(),
            "DS18B20_COM_PATTERN '/dev/\\x1B]0;x\\x07tty%s' must hold exactly one %d, where the "
            "port's number goes, and no other %");
}
