#include <gtest/gtest.h>

#include "reader/options.h"
#include "support/case_name.h"

namespace {

constexpr const char* kCode = "288D7C6B5A010023";

struct BusOptionsCase {
  const char* what;
  std::vector<std::string> args;
  const char* error;  // a part of the usage error that only this fault gives; "" when taken
  BusMode mode;
  int sensors;
};

void PrintTo(const BusOptionsCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class ReaderBusOptionsTest : public testing::TestWithParam<BusOptionsCase> {};

TEST_P(ReaderBusOptionsTest, ParsesOrRefuses) {
  const BusOptionsCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  const std::string error = c.error;
  ASSERT_EQ(parsed.ok, error.empty()) << parsed.error;
  if (!error.empty()) {
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
    return;
  }
  EXPECT_EQ(parsed.options.bus, c.mode);
  ASSERT_EQ(parsed.options.sensors.size(), static_cast<std::size_t>(c.sensors));
  for (const RomCode& code : parsed.options.sensors) EXPECT_EQ(RomCodeText(code), kCode);
}

constexpr auto P = BusMode::Plain;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ReaderBusOptionsTest,
    testing::Values(
        BusOptionsCase{"plain", {"COM3"}, "", P, 0},
        BusOptionsCase{"list", {"COM3", "--list", "--format", "json"}, "", BusMode::List, 0},
        BusOptionsCase{"list twice", {"COM3", "--list", "--list"}, "", BusMode::List, 0},
        BusOptionsCase{"all in a loop", {"--all", "--every", "5", "COM3"}, "", BusMode::All, 0},
        BusOptionsCase{"one sensor", {"COM3", "--sensor", kCode}, "", BusMode::Sensors, 1},
        BusOptionsCase{"lower case, twice: read once", {"--sensor=288d7c6b5a010023", "--sensor", kCode},
                       "", BusMode::Sensors, 1},
        BusOptionsCase{"no code", {"COM3", "--sensor"}, "--sensor needs CODE", P, 0},
        BusOptionsCase{"15 digits", {"--sensor", "288D7C6B5A01002"},
                       "--sensor takes a ROM code of 16 hexadecimal digits, not '288D7C6B5A01002'", P, 0},
        BusOptionsCase{"not hexadecimal", {"--sensor", "288D7C6B5A01002G"},
                       "--sensor takes a ROM code of 16 hexadecimal digits, not '288D7C6B5A01002G'", P,
                       0},
        BusOptionsCase{"its CRC fails", {"--sensor", "288D7C6B5A010024"},
                       "'288D7C6B5A010024' is no ROM code: its CRC byte does not match", P, 0},
        BusOptionsCase{"a DS2401", {"--sensor", "01AA0000000000AE"},
                       "'01AA0000000000AE' is no thermometer this program reads (family 01; see --list)",
                       P, 0},
        BusOptionsCase{"two codes after one sensor", {"COM3", "--sensor", kCode, "2801000000000029"},
                       "one port only, not also '2801000000000029'", P, 0},
        BusOptionsCase{"sensor and all", {"--all", "--sensor", kCode},
                       "--sensor reads the sensors given, without --list or --all", P, 0},
        BusOptionsCase{"list and sensor", {"--sensor", kCode, "--list"},
                       "--sensor reads the sensors given, without --list or --all", P, 0},
        BusOptionsCase{"list and all", {"--list", "--all"},
                       "--list searches the bus once and --all reads it: one of them only", P, 0},
        BusOptionsCase{"all and list", {"--all", "COM3", "--list"},
                       "--list searches the bus once and --all reads it: one of them only", P, 0},
        BusOptionsCase{"list in a loop", {"--list", "--every", "1"},
                       "--list searches the bus once; --every and --count are for readings", P, 0},
        BusOptionsCase{"list counted", {"--list", "--count", "2"},
                       "--list searches the bus once; --every and --count are for readings", P, 0},
        BusOptionsCase{"list with a resolution", {"--list", "--resolution", "9"},
                       "--list searches the bus once; --resolution and --save are for readings", P, 0},
        BusOptionsCase{"list saving a resolution", {"--resolution", "10", "--save", "--list"},
                       "--list searches the bus once; --resolution and --save are for readings", P, 0},
        BusOptionsCase{"list with save alone", {"--list", "--save"},
                       "--list searches the bus once; --resolution and --save are for readings", P, 0},
        BusOptionsCase{"all for prometheus", {"--all", "--format", "prometheus"}, "", BusMode::All, 0},
        BusOptionsCase{"sensor over mqtt", {"--sensor", kCode, "--mqtt", "localhost"}, "",
                       BusMode::Sensors, 1},
        BusOptionsCase{"list for prometheus", {"--list", "--format", "prometheus"},
                       "--list writes text, csv or json, not prometheus or --mqtt", P, 0},
        BusOptionsCase{"list over mqtt", {"--list", "--mqtt", "localhost"},
                       "--list writes text, csv or json, not prometheus or --mqtt", P, 0}),
    CaseName<BusOptionsCase>);
