/*
 * Checks the Prometheus text that PrometheusText writes for a list of samples, and the quoting of
 * label values by PrometheusLabelValue. Good and Failed build a sample for one port, which a test
 * may then extend with a sensor code and a name. One test compares the whole text, so the order of
 * the families and their headers is fixed there; the others search for the lines that matter to
 * them. Nothing is read from a sensor or a clock, as times and counts are passed in.
 */
#include "reader/prometheus.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace {

// counts by ok, port, nosensor, crc, exchange.
PrometheusSample Good(std::string port, std::int16_t raw, std::int64_t when,
                      std::array<std::uint64_t, kStatusCount> counts = {1, 0, 0, 0, 0}) {
  // The raw reading is in sixteenths of a degree, so 8 stands for 0.5. The two empty strings leave
  // the sensor and the name unset, and the output then carries the port label alone.
  return {std::move(port), "", "", {ReadingKind::Temperature, raw, StatusOk}, when, counts};
}

// The counts have no default here, because a failed sample must say which earlier readings it
// follows. The last success may be a real time or kNeverRead.
PrometheusSample Failed(std::string port, std::int64_t lastSuccess,
                        std::array<std::uint64_t, kStatusCount> counts) {
  return {std::move(port), "", "", {ReadingKind::Failed, 0, StatusNoSensor}, lastSuccess, counts};
}

constexpr const char* kTotalsHeader =
    "# HELP ds18b20_readings_total Readings of the sensor since the reader started, by how each "
    "ended.\n"
    "# TYPE ds18b20_readings_total counter\n";

}  // namespace

// The raw value -162 divided by 16 is -10.125, written with all its digits and no rounding.
// Statuses that have not occurred are still listed with 0, so their series exist from the first
// reading on.
TEST(PrometheusTextTest, AGoodReadingFillsEveryFamilyExactly) {
  EXPECT_EQ(PrometheusText({Good("COM3", -162, 1798520400)}),
            std::string("# HELP ds18b20_temperature_celsius Temperature of the sensor's latest "
                        "reading, exact to its 1/16 degree; absent while it fails.\n"
                        "# TYPE ds18b20_temperature_celsius gauge\n"
                        "ds18b20_temperature_celsius{port=\"COM3\"} -10.125\n"
                        "# HELP ds18b20_reading_ok 1 when the sensor's latest reading was good, "
                        "else 0 (ds18b20_readings_total says how each ended).\n"
                        "# TYPE ds18b20_reading_ok gauge\n"
                        "ds18b20_reading_ok{port=\"COM3\"} 1\n"
                        "# HELP ds18b20_last_success_timestamp_seconds When the sensor last read "
                        "good, in seconds since 1970 UTC; absent before its first good reading.\n"
                        "# TYPE ds18b20_last_success_timestamp_seconds gauge\n"
                        "ds18b20_last_success_timestamp_seconds{port=\"COM3\"} 1798520400\n") +
                kTotalsHeader +
                "ds18b20_readings_total{port=\"COM3\",status=\"ok\"} 1\n"
                "ds18b20_readings_total{port=\"COM3\",status=\"port\"} 0\n"
                "ds18b20_readings_total{port=\"COM3\",status=\"nosensor\"} 0\n"
                "ds18b20_readings_total{port=\"COM3\",status=\"crc\"} 0\n"
                "ds18b20_readings_total{port=\"COM3\",status=\"exchange\"} 0\n");
}

TEST(PrometheusTextTest, AFailedReadingHasNoTemperatureAndKeepsTheLastSuccess) {
  const std::string text = PrometheusText({Failed("COM3", 1798520400, {7, 0, 2, 1, 0})});
  // The brace after the name matches only a line with a value; a search for the bare name could
  // also hit a header.
  EXPECT_EQ(text.find("ds18b20_temperature_celsius{"), std::string::npos) << text;
  // One series whatever the status: no status label on the verdict.
  EXPECT_NE(text.find("\nds18b20_reading_ok{port=\"COM3\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nds18b20_last_success_timestamp_seconds{port=\"COM3\"} 1798520400\n"),
            std::string::npos)
      << text;
  // The counts 7, 0, 2, 1 must appear in the order of the statuses: ok, port, nosensor, crc. The
  // line break at the front ties the match to the start of a line.
  EXPECT_NE(text.find("\nds18b20_readings_total{port=\"COM3\",status=\"ok\"} 7\n"
                      "ds18b20_readings_total{port=\"COM3\",status=\"port\"} 0\n"
                      "ds18b20_readings_total{port=\"COM3\",status=\"nosensor\"} 2\n"
                      "ds18b20_readings_total{port=\"COM3\",status=\"crc\"} 1\n"),
            std::string::npos)
      << text;
}

TEST(PrometheusTextTest, BeforeAnyGoodReadingTheVerdictAndTheCountsAreGiven) {
  const std::string text = PrometheusText({Failed("COM5", kNeverRead, {0, 1, 0, 0, 0})});
  EXPECT_EQ(text.find("ds18b20_last_success_timestamp_seconds{"), std::string::npos) << text;
  // Searching backwards from position 0 can match only at the very start. The text must therefore
  // open with this family, which shows that the temperature family is left out together with its
  // header.
  EXPECT_EQ(text.rfind("# HELP ds18b20_reading_ok ", 0), 0U) << text;
  EXPECT_NE(text.find("\nds18b20_reading_ok{port=\"COM5\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nds18b20_readings_total{port=\"COM5\",status=\"port\"} 1\n"), std::string::npos)
      << text;
}

TEST(PrometheusTextTest, SensorsOfOnePortShareEachFamilysHeaderAndCarryTheirNames) {
  PrometheusSample first = Good("COM1", 401, 10);
  first.sensor = "28013B5A060000CF";
  first.name = "Погреб";
  PrometheusSample second = Good("COM1", 8, 10);
  second.sensor = "28023B5A06000096";
  const std::string text = PrometheusText({first, second});
  // Both samples must directly follow a single TYPE line, since the format allows one header for
  // each family. The raw values 401 and 8 give 25.0625 and 0.5, and the second sensor, which has
  // no name, gets no name label instead of an empty one.
  EXPECT_NE(text.find("# TYPE ds18b20_temperature_celsius gauge\n"
                      "ds18b20_temperature_celsius{port=\"COM1\",sensor=\"28013B5A060000CF\",name=\"Погреб\"} 25.0625\n"
                      "ds18b20_temperature_celsius{port=\"COM1\",sensor=\"28023B5A06000096\"} 0.5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nds18b20_readings_total{port=\"COM1\",sensor=\"28013B5A060000CF\",name=\"Погреб\","
                      "status=\"ok\"} 1\n"),
            std::string::npos)
      << text;
}

// Only the backslash, the quote and the line feed are escaped; a tab or a carriage return stays as
// it is. An ill-formed byte goes through two steps: it becomes the text \xE9, and then its
// backslash is doubled. In the case of C3 followed by a bracket, only the C3 is replaced and the
// bracket is kept.
TEST(PrometheusLabelValueTest, EscapesWhatTheFormatRequiresAndKeepsItUtf8) {
  const std::pair<std::string, const char*> cases[] = {
      {"COM3", "\"COM3\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"tab\tand\rreturn", "\"tab\tand\rreturn\""},
      {"Ошибка", "\"Ошибка\""},
      {"", "\"\""},
      // Each ill-formed byte as the text \xHH, its backslash escaped.
      {"/dev/caf\xE9", "\"/dev/caf\\\\xE9\""},
      {"\xC3(", "\"\\\\xC3(\""},
      {"\xED\xA0\x80", "\"\\\\xED\\\\xA0\\\\x80\""},  // a surrogate
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(PrometheusLabelValue(text), label) << label;
}
