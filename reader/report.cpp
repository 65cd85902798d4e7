#include "reader/report.h"

#include <chrono>

#include "base/status.h"
#include "measure/temperature_text.h"

namespace {

constexpr int kExitRead = 0;
constexpr int kExitPort = 1;
constexpr int kExitNoSensor = 2;
constexpr int kExitBadReading = 3;
// The raw count is in 1/16 degC; 1/16 = 0.0625 needs four decimals exactly.
constexpr int kRawPerDegree = 16;
constexpr int kTenThousandthsPerSixteenth = 625;

std::string TwoDigits(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string SensorJson(const std::string& sensor) {
  return sensor.empty() ? "null" : JsonString(sensor);
}

}  // namespace

ReadingReport PortReport() { return {"port", StatusMessage(StatusPortNotOpen), kExitPort}; }

ReadingReport ReportFor(const Reading& reading) {
  switch (reading.kind) {
    case ReadingKind::Temperature:
      return {"ok", "", kExitRead};
    case ReadingKind::CrcError:
      // The transaction goes on past a missing echo and leaves 0xFF in its
      // place; when the last read had none, the exchange is to blame.
      if (reading.status == StatusExchangeError) {
        return {"exchange", StatusMessage(StatusExchangeError), kExitBadReading};
      }
      return {"crc", kCrcErrorText, kExitBadReading};
    case ReadingKind::Failed:
    case ReadingKind::CutShort:
      break;
  }
  switch (reading.status) {
    case StatusPortNotOpen:
      return PortReport();
    case StatusNoSensor:
      return {"nosensor", StatusMessage(StatusNoSensor), kExitNoSensor};
    default:
      return {"exchange", StatusMessage(reading.status), kExitBadReading};
  }
}

std::int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string UtcTimeText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::string text = std::to_string(static_cast<int>(date.year()));
  text += '-' + TwoDigits(static_cast<unsigned>(date.month()));
  text += '-' + TwoDigits(static_cast<unsigned>(date.day()));
  text += 'T' + TwoDigits(static_cast<unsigned>(clock.hours().count()));
  text += ':' + TwoDigits(static_cast<unsigned>(clock.minutes().count()));
  text += ':' + TwoDigits(static_cast<unsigned>(clock.seconds().count()));
  return text + 'Z';
}

std::string ExactCelsius(std::int16_t raw, bool fourDecimals) {
  const int magnitude = raw < 0 ? -raw : raw;
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(magnitude / kRawPerDegree);
  std::string fraction = std::to_string(magnitude % kRawPerDegree * kTenThousandthsPerSixteenth);
  fraction.insert(0, 4 - fraction.size(), '0');
  if (!fourDecimals) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  if (!fraction.empty()) text += '.' + fraction;
  return text;
}

std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

namespace {

// Keywords, times and numbers are plain words; a device path may need quotes.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::string CsvHeader(bool withSensor) {
  return withSensor ? "time,port,sensor,celsius,status\n" : "time,port,celsius,status\n";
}

std::string ReadingLine(OutputFormat format, std::int64_t seconds, const std::string& port,
                        const Reading& reading, const ReadingReport& report,
                        const std::optional<std::string>& sensor) {
  const bool ok = reading.kind == ReadingKind::Temperature;
  const bool bus = sensor.has_value();
  switch (format) {
    case OutputFormat::Text:
      if (!ok) return {};
      return (bus ? *sensor + ": " : std::string()) + FormatTemperature(reading.raw) + '\n';
    case OutputFormat::Csv:
      return UtcTimeText(seconds) + ',' + CsvField(port) + ',' + (bus ? *sensor + ',' : std::string()) +
             (ok ? ExactCelsius(reading.raw, true) : std::string()) + ',' + report.keyword + '\n';
    case OutputFormat::Json: {
      std::string line = "{\"time\":" + JsonString(UtcTimeText(seconds)) +
                         ",\"port\":" + JsonString(port) +
                         (bus ? ",\"sensor\":" + SensorJson(*sensor) : std::string()) +
                         ",\"celsius\":" + (ok ? ExactCelsius(reading.raw, false) : "null") +
                         ",\"status\":" + JsonString(report.keyword);
      if (!ok) line += ",\"message\":" + JsonString(report.message);
      return line + "}\n";
    }
    case OutputFormat::Prometheus:
      break;  // a whole exposition a round, not a line a reading
  }
  return {};
}
