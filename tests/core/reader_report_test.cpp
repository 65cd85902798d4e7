#include "reader/report.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace {

Reading Temperature(std::int16_t raw) { return {ReadingKind::Temperature, raw, StatusOk}; }

}  // namespace

struct CelsiusCase {
  std::int16_t raw;
  const char* csv;
  const char* json;
};

void PrintTo(const CelsiusCase& c, std::ostream* os) { *os << "raw " << c.raw; }

class ExactCelsiusTest : public testing::TestWithParam<CelsiusCase> {};

TEST_P(ExactCelsiusTest, IsTheSixteenthsExactlyWithAPoint) {
  const CelsiusCase& c = GetParam();
  EXPECT_EQ(ExactCelsius(c.raw, true), c.csv);
  EXPECT_EQ(ExactCelsius(c.raw, false), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Raws, ExactCelsiusTest,
    testing::Values(CelsiusCase{2000, "125.0000", "125"}, CelsiusCase{374, "23.3750", "23.375"},
                    CelsiusCase{401, "25.0625", "25.0625"}, CelsiusCase{8, "0.5000", "0.5"},
                    CelsiusCase{1, "0.0625", "0.0625"}, CelsiusCase{0, "0.0000", "0"},
                    CelsiusCase{-1, "-0.0625", "-0.0625"}, CelsiusCase{-8, "-0.5000", "-0.5"},
                    CelsiusCase{-162, "-10.1250", "-10.125"},
                    CelsiusCase{-880, "-55.0000", "-55"},
                    CelsiusCase{32767, "2047.9375", "2047.9375"},
                    CelsiusCase{-32768, "-2048.0000", "-2048"}));

TEST(UtcTimeTextTest, IsIso8601InUtcWithSeconds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1798520400, "2026-12-29T05:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century
      {4107542399, "2100-02-28T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(UtcTimeText(seconds), text) << seconds;
}

TEST(JsonStringTest, EscapesWhatJsonRequiresAndKeepsUtf8) {
  const std::pair<std::string, const char*> cases[] = {
      {"COM3", "\"COM3\""},
      {"Ошибка CRC", "\"Ошибка CRC\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"", "\"\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << json;
}

struct ReportCase {
  const char* what;
  Reading reading;
  const char* keyword;
  std::string message;
  int exitCode;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.what; }

class ReportForTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportForTest, NamesTheOutcome) {
  const ReportCase& c = GetParam();
  const ReadingReport report = ReportFor(c.reading);
  EXPECT_STREQ(report.keyword, c.keyword);
  EXPECT_EQ(report.message, c.message);
  EXPECT_EQ(report.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReportForTest,
    testing::Values(
        ReportCase{"temperature", Temperature(-162), "ok", "", 0},
        ReportCase{"port", {ReadingKind::Failed, 0, StatusPortNotOpen}, "port",
                   "Не удалось открыть порт", 1},
        ReportCase{"no sensor", {ReadingKind::Failed, 0, StatusNoSensor}, "nosensor",
                   "Не найден датчик температуры", 2},
        ReportCase{"baud", {ReadingKind::Failed, 0, StatusBaudError}, "exchange",
                   "Ошибка изменения скорости порта", 3},
        ReportCase{"crc", {ReadingKind::CrcError, 0, StatusOk}, "crc", "Ошибка CRC", 3},
        ReportCase{"last read lost", {ReadingKind::CrcError, 0, StatusExchangeError}, "exchange",
                   "Ошибка обмена данными с датчиком", 3}));

TEST(ReadingLineTest, EachFormatForAReadingAndAFailure) {
  const std::int64_t at = 1798520400;  // 2026-12-29T05:00:00Z
  const Reading good = Temperature(-162);
  const Reading lost{ReadingKind::Failed, 0, StatusNoSensor};
  const ReadingReport goodReport = ReportFor(good);
  const ReadingReport lostReport = ReportFor(lost);
  EXPECT_EQ(ReadingLine(OutputFormat::Text, at, "COM3", good, goodReport), "-10.1 °C\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Text, at, "COM3", lost, lostReport), "");
  EXPECT_EQ(ReadingLine(OutputFormat::Csv, at, "COM3", good, goodReport),
            "2026-12-29T05:00:00Z,COM3,-10.1250,ok\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Csv, at, "COM3", lost, lostReport),
            "2026-12-29T05:00:00Z,COM3,,nosensor\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Json, at, "COM3", good, goodReport),
            "{\"time\":\"2026-12-29T05:00:00Z\",\"port\":\"COM3\",\"celsius\":-10.125,"
            "\"status\":\"ok\"}\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Json, at, "COM3", lost, lostReport),
            "{\"time\":\"2026-12-29T05:00:00Z\",\"port\":\"COM3\",\"celsius\":null,"
            "\"status\":\"nosensor\",\"message\":\"Не найден датчик температуры\"}\n");
}

TEST(ReadingLineTest, ASensorsLineNamesItAfterThePort) {
  const std::int64_t at = 1798520400;  // 2026-12-29T05:00:00Z
  const Reading good = Temperature(-162);
  const Reading lost{ReadingKind::Failed, 0, StatusNoSensor};
  const std::string code = "288D7C6B5A010023";
  EXPECT_EQ(ReadingLine(OutputFormat::Text, at, "COM3", good, ReportFor(good), code),
            code + ": -10.1 °C\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Text, at, "COM3", lost, ReportFor(lost), code), "");
  EXPECT_EQ(CsvHeader(true), "time,port,sensor,celsius,status\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Csv, at, "COM3", good, ReportFor(good), code),
            "2026-12-29T05:00:00Z,COM3," + code + ",-10.1250,ok\n");
  // A round that found no sensor to name keeps the column, empty.
  EXPECT_EQ(ReadingLine(OutputFormat::Csv, at, "COM3", lost, ReportFor(lost), ""),
            "2026-12-29T05:00:00Z,COM3,,,nosensor\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Json, at, "COM3", good, ReportFor(good), code),
            "{\"time\":\"2026-12-29T05:00:00Z\",\"port\":\"COM3\",\"sensor\":\"" + code +
                "\",\"celsius\":-10.125,\"status\":\"ok\"}\n");
  EXPECT_EQ(ReadingLine(OutputFormat::Json, at, "COM3", lost, ReportFor(lost), ""),
            "{\"time\":\"2026-12-29T05:00:00Z\",\"port\":\"COM3\",\"sensor\":null,"
            "\"celsius\":null,\"status\":\"nosensor\",\"message\":\"Не найден датчик температуры\"}\n");
}
