#include "measure/temperature_text.h"

#include <gtest/gtest.h>

#include <clocale>

struct TemperatureCase {
  std::int16_t raw;
  const char* text;
};

void PrintTo(const TemperatureCase& c, std::ostream* os) { *os << c.raw; }

class FormatTemperatureTest : public testing::TestWithParam<TemperatureCase> {};

TEST_P(FormatTemperatureTest, OneDecimalAndDegrees) {
  EXPECT_EQ(FormatTemperature(GetParam().raw), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTemperatureTest,
    testing::Values(TemperatureCase{2000, "125.0 °C"}, TemperatureCase{1360, "85.0 °C"},
                    TemperatureCase{401, "25.1 °C"}, TemperatureCase{162, "10.1 °C"},
                    TemperatureCase{8, "0.5 °C"}, TemperatureCase{1, "0.1 °C"},
                    TemperatureCase{0, "0.0 °C"}, TemperatureCase{-1, "-0.1 °C"},
                    TemperatureCase{-8, "-0.5 °C"}, TemperatureCase{-162, "-10.1 °C"},
                    TemperatureCase{-401, "-25.1 °C"}, TemperatureCase{-880, "-55.0 °C"},
                    TemperatureCase{32767, "2047.9 °C"}, TemperatureCase{-32768, "-2048.0 °C"},
                    // Exactly halfway (.25 and .75) goes to the even tenth.
                    TemperatureCase{4, "0.2 °C"}, TemperatureCase{12, "0.8 °C"},
                    TemperatureCase{-4, "-0.2 °C"}));

TEST(FormatTemperature, EveryRawValueHasOneDecimalAndNoNegativeZero) {
  for (int raw = -32768; raw <= 32767; ++raw) {
    const std::string text = FormatTemperature(static_cast<std::int16_t>(raw));
    const std::string number = text.substr(0, text.size() - std::string(" °C").size());
    ASSERT_EQ(text.substr(number.size()), " °C") << raw;
    ASSERT_GE(number.size(), 3U) << raw;
    ASSERT_EQ(number[number.size() - 2], '.') << raw;
    ASSERT_EQ(number[0] == '-', raw < 0) << raw;
    // Within half a tenth of the exact value.
    const double shown = std::stod(number);
    ASSERT_LE(std::abs(shown - raw / 16.0), 0.05 + 1e-9) << raw;
  }
}

TEST(FormatTemperature, PointUnderACommaLocale) {
  const char* chosen = std::setlocale(LC_ALL, "ru_RU.UTF-8");
  if (chosen == nullptr) chosen = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (chosen == nullptr) GTEST_SKIP() << "no comma locale installed";
  EXPECT_EQ(FormatTemperature(401), "25.1 °C");
  EXPECT_EQ(FormatTemperature(-32768), "-2048.0 °C");
  std::setlocale(LC_ALL, "C");
}
