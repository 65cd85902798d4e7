#include <gtest/gtest.h>

#include "reader/options.h"
#include "support/case_name.h"

namespace {

constexpr const char* kCode = "288D7C6B5A010023";

struct BusOptionsCase {
  const char* what;
  std::vector<std::string> args;
  bool ok;
  BusMode mode;
  int sensors;
};

void PrintTo(const BusOptionsCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class ReaderBusOptionsTest : public testing::TestWithParam<BusOptionsCase> {};

TEST_P(ReaderBusOptionsTest, ParsesOrRefuses) {
  const BusOptionsCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  ASSERT_EQ(parsed.ok, c.ok) << parsed.error;
  if (!c.ok) {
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
        BusOptionsCase{"plain", {"COM3"}, true, P, 0},
        BusOptionsCase{"list", {"COM3", "--list", "--format", "json"}, true, BusMode::List, 0},
        BusOptionsCase{"all in a loop", {"--all", "--every", "5", "COM3"}, true, BusMode::All, 0},
        BusOptionsCase{"one sensor", {"COM3", "--sensor", kCode}, true, BusMode::Sensors, 1},
        BusOptionsCase{"lower case, twice: read once", {"--sensor=288d7c6b5a010023", "--sensor", kCode},
                       true, BusMode::Sensors, 1},
        BusOptionsCase{"no code", {"COM3", "--sensor"}, false, P, 0},
        BusOptionsCase{"15 digits", {"--sensor", "288D7C6B5A01002"}, false, P, 0},
        BusOptionsCase{"not hexadecimal", {"--sensor", "288D7C6B5A01002G"}, false, P, 0},
        BusOptionsCase{"its CRC fails", {"--sensor", "288D7C6B5A010024"}, false, P, 0},
        BusOptionsCase{"a DS18S20", {"--sensor", "10AA000000000068"}, false, P, 0},
        BusOptionsCase{"sensor and all", {"--all", "--sensor", kCode}, false, P, 0},
        BusOptionsCase{"list and sensor", {"--sensor", kCode, "--list"}, false, P, 0},
        BusOptionsCase{"list and all", {"--list", "--all"}, false, P, 0},
        BusOptionsCase{"all and list", {"--all", "COM3", "--list"}, false, P, 0},
        BusOptionsCase{"list in a loop", {"--list", "--every", "1"}, false, P, 0},
        BusOptionsCase{"list counted", {"--list", "--count", "2"}, false, P, 0},
        BusOptionsCase{"all for prometheus", {"--all", "--format", "prometheus"}, true, BusMode::All, 0},
        BusOptionsCase{"sensor over mqtt", {"--sensor", kCode, "--mqtt", "localhost"}, true,
                       BusMode::Sensors, 1},
        BusOptionsCase{"list for prometheus", {"--list", "--format", "prometheus"}, false, P, 0},
        BusOptionsCase{"list over mqtt", {"--list", "--mqtt", "localhost"}, false, P, 0}),
    CaseName<BusOptionsCase>);
