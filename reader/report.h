#pragma once
// The lines ds18b20-read prints for a reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "measure/reading.h"
#include "reader/options.h"

inline constexpr const char* kProgramName = "ds18b20-read";

// How a reading ended, as the command line reports it.
struct ReadingReport {
  const char* keyword;  // ok, port, nosensor, crc, exchange
  std::string message;  // the window's text; "" for ok
  int exitCode;         // of a run of one reading, or a loop's last
};

ReadingReport ReportFor(const Reading& reading);
// The port could not be opened.
ReadingReport PortReport();

// Seconds since 1970-01-01 UTC now.
std::int64_t NowSeconds();

// Seconds since 1970-01-01 UTC as 2026-12-22T05:00:00Z.
std::string UtcTimeText(std::int64_t seconds);

// raw / 16 exactly, a point whatever the locale: with exactly four decimals
// (csv, -10.1250), or with as many as it needs (json, -10.125; 125).
std::string ExactCelsius(std::int16_t raw, bool fourDecimals);

// text as a JSON string, quotes included; UTF-8 passes unchanged.
std::string JsonString(std::string_view text);

// withSensor: the readings of a bus, a sensor column after the port.
std::string CsvHeader(bool withSensor = false);

// The line on standard output for one reading, its newline included; "" for
// a failed reading in text form, which is told on standard error only.
// sensor: in the modes that read a bus, the ROM code's text, "" where the
// round found no sensor to name; nothing in the plain mode.
std::string ReadingLine(OutputFormat format, std::int64_t seconds, const std::string& port,
                        const Reading& reading, const ReadingReport& report,
                        const std::optional<std::string>& sensor = std::nullopt);
