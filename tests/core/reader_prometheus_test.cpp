#include "reader/prometheus.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace {

PrometheusSample Good(std::string port, std::int16_t raw, std::int64_t when) {
  return {std::move(port), "", {ReadingKind::Temperature, raw, StatusOk}, "ok", when};
}

PrometheusSample Failed(std::string port, const char* keyword, std::int64_t lastSuccess) {
  return {std::move(port), "", {ReadingKind::Failed, 0, StatusNoSensor}, keyword, lastSuccess};
}

}  // namespace

TEST(PrometheusTextTest, AGoodReadingFillsEveryFamilyExactly) {
  EXPECT_EQ(PrometheusText({Good("COM3", -162, 1798520400)}),
            "# HELP ds18b20_temperature_celsius Temperature of the last good reading, exact to "
            "the sensor's 1/16 degree.\n"
            "# TYPE ds18b20_temperature_celsius gauge\n"
            "ds18b20_temperature_celsius{port=\"COM3\"} -10.125\n"
            "# HELP ds18b20_reading_ok 1 when the last reading was good, else 0; status tells "
            "how it ended.\n"
            "# TYPE ds18b20_reading_ok gauge\n"
            "ds18b20_reading_ok{port=\"COM3\",status=\"ok\"} 1\n"
            "# HELP ds18b20_last_success_timestamp_seconds When the last good reading was made, "
            "in seconds since 1970 UTC.\n"
            "# TYPE ds18b20_last_success_timestamp_seconds gauge\n"
            "ds18b20_last_success_timestamp_seconds{port=\"COM3\"} 1798520400\n");
}

TEST(PrometheusTextTest, AFailedReadingHasNoTemperatureAndKeepsTheLastSuccess) {
  const std::string text = PrometheusText({Failed("COM3", "crc", 1798520400)});
  EXPECT_EQ(text.find("ds18b20_temperature_celsius"), std::string::npos) << text;
  EXPECT_NE(text.find("\nds18b20_reading_ok{port=\"COM3\",status=\"crc\"} 0\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nds18b20_last_success_timestamp_seconds{port=\"COM3\"} 1798520400\n"),
            std::string::npos)
      << text;
}

TEST(PrometheusTextTest, BeforeAnyGoodReadingOnlyTheVerdictIsGiven) {
  EXPECT_EQ(PrometheusText({Failed("COM5", "port", kNeverRead)}),
            "# HELP ds18b20_reading_ok 1 when the last reading was good, else 0; status tells "
            "how it ended.\n"
            "# TYPE ds18b20_reading_ok gauge\n"
            "ds18b20_reading_ok{port=\"COM5\",status=\"port\"} 0\n");
}

TEST(PrometheusTextTest, SensorsOfOnePortShareEachFamilysHeader) {
  PrometheusSample first = Good("COM1", 401, 10);
  first.sensor = "28013B5A060000CF";
  PrometheusSample second = Good("COM1", 8, 10);
  second.sensor = "28023B5A06000096";
  const std::string text = PrometheusText({first, second});
  EXPECT_NE(text.find("# TYPE ds18b20_temperature_celsius gauge\n"
                      "ds18b20_temperature_celsius{port=\"COM1\",sensor=\"28013B5A060000CF\"} 25.0625\n"
                      "ds18b20_temperature_celsius{port=\"COM1\",sensor=\"28023B5A06000096\"} 0.5\n"),
            std::string::npos)
      << text;
}

TEST(PrometheusLabelValueTest, EscapesBackslashQuoteAndLineFeedOnly) {
  const std::pair<std::string, const char*> cases[] = {
      {"COM3", "\"COM3\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"tab\tand\rreturn", "\"tab\tand\rreturn\""},
      {"Ошибка", "\"Ошибка\""},
      {"", "\"\""},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(PrometheusLabelValue(text), label) << label;
}
