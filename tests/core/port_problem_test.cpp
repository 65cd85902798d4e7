#include "reader/port_problem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ExplainCase {
  const char* label;
  std::string port;
  OpenProblem problem;
  std::string said;
};

class ExplainOpenFailureTest : public testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainOpenFailureTest, NamesTheDeviceAndTheCause) {
  EXPECT_EQ(ExplainOpenFailure(GetParam().port, GetParam().problem), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ExplainOpenFailureTest,
    testing::Values(
        ExplainCase{"Missing", "COM0", {OpenFailure::NoDevice, "/dev/ttyUSB0", "No such file"},
                    "COM0 is /dev/ttyUSB0: no such device"},
        ExplainCase{"Busy", "COM1", {OpenFailure::Busy, "/dev/ttyACM1", ""},
                    "COM1 is /dev/ttyACM1: busy, another program holds it"},
        ExplainCase{"Forbidden", "COM2", {OpenFailure::Forbidden, "/dev/ttyUSB2", ""},
                    "COM2 is /dev/ttyUSB2: permission denied; serial ports belong to the dialout "
                    "group: sudo usermod -aG dialout $USER, then log in again"},
        ExplainCase{"NotSerial", "/tmp/log", {OpenFailure::NotSerial, "/tmp/log", ""},
                    "not a serial port"},
        ExplainCase{"Socket", "COM6", {OpenFailure::Socket, "/run/x.sock", "No such device"},
                    "COM6 is /run/x.sock: a socket, not a serial port"},
        ExplainCase{"OtherInTheSystemsWords", "COM3",
                    {OpenFailure::Other, "/dev/ttyUSB3", "Input/output error"},
                    "COM3 is /dev/ttyUSB3: Input/output error"},
        ExplainCase{"OtherWithoutWords", "COM3", {OpenFailure::Other, "/dev/ttyUSB3", ""},
                    "COM3 is /dev/ttyUSB3: the system gave no reason"},
        ExplainCase{"NoDeviceBehindTheName", "COM4", {OpenFailure::NoDevice, "", ""},
                    "COM4 stands for no device here"},
        ExplainCase{"AMappedPathEscaped", "COM5",
                    {OpenFailure::NoDevice, "/tmp/\x1b]0;x\x07/COM5", ""},
                    "COM5 is /tmp/\\x1B]0;x\\x07/COM5: no such device"}),
    [](const testing::TestParamInfo<ExplainCase>& param) { return param.param.label; });

struct NamesNoteCase {
  const char* label;
  bool found;
  std::vector<std::string> names;
  std::string said;
};

class StableNamesNoteTest : public testing::TestWithParam<NamesNoteCase> {};

TEST_P(StableNamesNoteTest, SaysWhatTheFolderHolds) {
  EXPECT_EQ(StableNamesNote("/dev/serial/by-id/", GetParam().found, GetParam().names), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StableNamesNoteTest,
    testing::Values(
        NamesNoteCase{"Missing", false, {},
                      "/dev/serial/by-id/ does not exist (no USB serial adapter is named there)"},
        NamesNoteCase{"Empty", true, {}, "/dev/serial/by-id/ is empty"},
        NamesNoteCase{"TwoAdapters", true,
                      {"usb-FTDI_FT232R_A50285BI-if00-port0", "usb-Prolific_PL2303-if00"},
                      "/dev/serial/by-id/ holds usb-FTDI_FT232R_A50285BI-if00-port0, "
                      "usb-Prolific_PL2303-if00"},
        NamesNoteCase{"ANameEscaped", true, {"usb-\x1b[2J"}, "/dev/serial/by-id/ holds usb-\\x1B[2J"}),
    [](const testing::TestParamInfo<NamesNoteCase>& param) { return param.param.label; });
