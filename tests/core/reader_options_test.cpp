#include "reader/options.h"

#include "platform/port_device.h"

#include <gtest/gtest.h>

struct OptionsCase {
  std::vector<std::string> args;
  bool ok;
  std::string port;
  OutputFormat format;
  std::int32_t every;
  std::int32_t count;
};

// The command line itself names the case.
void PrintTo(const OptionsCase& c, std::ostream* os) {
  if (c.args.empty()) *os << "(no arguments)";
  for (std::size_t i = 0; i < c.args.size(); ++i) *os << (i == 0 ? "" : " ") << c.args[i];
}

class ReaderOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReaderOptionsTest, ParsesOrRefuses) {
  const OptionsCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  ASSERT_EQ(parsed.ok, c.ok) << parsed.error;
  if (!c.ok) {
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
    return;
  }
  EXPECT_EQ(parsed.options.port, c.port);
  EXPECT_EQ(parsed.options.format, c.format);
  EXPECT_EQ(parsed.options.everySeconds, c.every);
  EXPECT_EQ(parsed.options.count, c.count);
}

constexpr auto T = OutputFormat::Text;
constexpr auto C = OutputFormat::Csv;
constexpr auto J = OutputFormat::Json;
constexpr auto P = OutputFormat::Prometheus;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReaderOptionsTest,
    testing::Values(
        OptionsCase{{}, true, "", T, 0, 0},
        OptionsCase{{"COM3"}, true, "COM3", T, 0, 0},
        OptionsCase{{"com3"}, true, "COM3", T, 0, 0},
        OptionsCase{{"CoM0"}, true, "COM0", T, 0, 0},
        OptionsCase{{"COM2147483647"}, true, "COM2147483647", T, 0, 0},
        OptionsCase{{"--every", "60", "COM1", "--format", "csv"}, true, "COM1", C, 60, 0},
        OptionsCase{{"--every=1", "--count=3", "--format=json", "COM10"}, true, "COM10", J, 1, 3},
        OptionsCase{{"--count", "5", "COM3"}, true, "COM3", T, 0, 5},
        OptionsCase{{"--every", "86400", "COM3"}, true, "COM3", T, 86400, 0},
        OptionsCase{{"COM3", "--format", "prometheus", "--output", "a.prom"}, true, "COM3", P, 0, 0},
        OptionsCase{{"--output=a.prom", "--format=prometheus", "COM3"}, true, "COM3", P, 0, 0},
        // Refused: not a port name as the window writes them.
        OptionsCase{{"COM"}, false, "", T, 0, 0},
        OptionsCase{{"COM03"}, false, "", T, 0, 0},
        OptionsCase{{"COM-1"}, false, "", T, 0, 0},
        OptionsCase{{"COM+1"}, false, "", T, 0, 0},
        OptionsCase{{"COM3x"}, false, "", T, 0, 0},
        OptionsCase{{"COM2147483648"}, false, "", T, 0, 0},
        OptionsCase{{"dev/ttyUSB0"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "COM4"}, false, "", T, 0, 0},
        // Refused: options and their values.
        OptionsCase{{"--bogus", "COM3"}, false, "", T, 0, 0},
        OptionsCase{{"-", "COM3"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--count", "0"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--count", "-2"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--count"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--every", "0"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--every", "1.5"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--every", "86401"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--every="}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--format", "xml"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--format", "CSV"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--everyone"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--format", "prometheus", "--output"}, false, "", T, 0, 0},
        OptionsCase{{"COM3", "--format", "prometheus", "--output="}, false, "", T, 0, 0}));

TEST(ReaderOptionsHelpTest, HelpWinsWhereverItStands) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"COM3", "-h"}, {"--format", "csv", "--help"}}) {
    const ParsedOptions parsed = ParseOptions(args);
    EXPECT_TRUE(parsed.ok && parsed.options.help) << args.back();
  }
}

// Linux takes a device path as the port; Windows only COMn.
TEST(ReaderOptionsPortTest, ADevicePathWhereThePlatformTakesOne) {
  const std::string path = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  const ParsedOptions parsed = ParseOptions({path});
  ASSERT_EQ(parsed.ok, IsDevicePath(path)) << parsed.error;
  if (parsed.ok) {
    EXPECT_EQ(parsed.options.port, path);
  }
}

TEST(ReaderOptionsOutputTest, TakesAFileAndDropsTheHeader) {
  ParsedOptions parsed = ParseOptions({"COM3", "--output", "log.csv", "--no-header"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.outputFile, "log.csv");
  EXPECT_TRUE(parsed.options.noHeader);
  parsed = ParseOptions({"COM3", "--output=a b.json"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.outputFile, "a b.json");
  EXPECT_FALSE(parsed.options.noHeader);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"COM3", "--output"},
                                               {"COM3", "--output="},
                                               {"COM3", "--no-header=yes"}}) {
    EXPECT_FALSE(ParseOptions(args).ok) << args.back();
  }
}

TEST(ReaderOptionsResolutionTest, TakesNineToTwelveBitsAndSaveOnlyWithIt) {
  for (int bits = 9; bits <= 12; ++bits) {
    const ParsedOptions parsed = ParseOptions({"COM3", "--resolution", std::to_string(bits)});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.conversion.resolutionBits, bits);
    EXPECT_FALSE(parsed.options.conversion.save);
  }
  const ParsedOptions saved = ParseOptions({"COM3", "--all", "--resolution=10", "--save"});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_TRUE(saved.options.conversion.save);
  EXPECT_EQ(ParseOptions({"COM3"}).options.conversion.resolutionBits, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"COM3", "--resolution", "8"},
                                               {"COM3", "--resolution", "13"},
                                               {"COM3", "--resolution"},
                                               {"COM3", "--resolution", "12.0"},
                                               {"COM3", "--save"}}) {
    EXPECT_FALSE(ParseOptions(args).ok) << args.back();
  }
}
