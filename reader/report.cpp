#include "reader/report.h"

#include <chrono>

#include "base/status.h"
#include "base/temperature_text.h"
#include "measure/family.h"
#include "reader/exit_status.h"
#include "reader/round_value.h"

namespace {

constexpr auto kUnit = TemperatureUnit::Celsius;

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

// Keywords, times and numbers are plain words; a device path or a name may need quotes.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string CsvHeaderFor(const ReaderOptions& options) {
  switch (options.bus) {
    case BusMode::List:
      return "port,sensor,family,part\n";
    case BusMode::All:
    case BusMode::Sensors:
      return "time,port,sensor,celsius,status,name\n";
    case BusMode::Plain:
      break;
  }
  return "time,port,celsius,status\n";
}

namespace {

std::string TextLine(const Round& round, const SensorReading& r) {
  const std::string& label = r.name.empty() && round.bus ? r.sensor : r.name;
  return (label.empty() ? std::string() : label + ": ") + TemperatureText(r.reading.raw, kUnit) + '\n';
}

std::string CsvLine(const Round& round, const SensorReading& r, bool ok) {
  return UtcTimeText(round.seconds) + ',' + CsvField(round.port) + ',' +
         (round.bus ? r.sensor + ',' : std::string()) +
         (ok ? ExactTemperature(r.reading.raw, ExactDecimals::Four, kUnit) : std::string()) + ',' + r.report.keyword +
         (round.bus ? ',' + CsvField(r.name) : std::string()) + '\n';
}

std::string JsonLine(const Round& round, const SensorReading& r, bool ok) {
  std::string line = "{\"time\":" + JsonString(UtcTimeText(round.seconds)) +
                     ",\"port\":" + JsonString(round.port);
  if (round.bus) line += ",\"sensor\":" + SensorJson(r.sensor);
  if (!r.name.empty()) line += ",\"name\":" + JsonString(r.name);
  line += ",\"celsius\":" + (ok ? ExactTemperature(r.reading.raw, ExactDecimals::Shortest, kUnit) : std::string("null")) +
          ",\"status\":" + JsonString(r.report.keyword);
  if (!ok) line += ",\"message\":" + JsonString(r.report.message);
  return line + "}\n";
}

}  // namespace

std::string ReadingLine(OutputFormat format, const Round& round, const SensorReading& reading) {
  const bool ok = reading.reading.kind == ReadingKind::Temperature;
  switch (format) {
    case OutputFormat::Text:
      return ok ? TextLine(round, reading) : std::string();
    case OutputFormat::Csv:
      return CsvLine(round, reading, ok);
    case OutputFormat::Json:
      return JsonLine(round, reading, ok);
    case OutputFormat::Prometheus:
      break;  // a whole exposition a round, not a line a reading
  }
  return {};
}

std::string DeviceLine(OutputFormat format, const std::string& port, const RomCode& code) {
  const std::string sensor = RomCodeText(code);
  const std::string family = sensor.substr(0, 2);
  const std::string part = FamilyPartName(code[0]);
  switch (format) {
    case OutputFormat::Text:
      return sensor + ' ' + (part.empty() ? "unknown part, family " + family : part) + '\n';
    case OutputFormat::Csv:
      return CsvField(port) + ',' + sensor + ',' + family + ',' + CsvField(part) + '\n';
    case OutputFormat::Json:
      return "{\"port\":" + JsonString(port) + ",\"sensor\":" + JsonString(sensor) +
             ",\"family\":" + JsonString(family) +
             ",\"part\":" + (part.empty() ? "null" : JsonString(part)) + "}\n";
    case OutputFormat::Prometheus:
      break;  // --list refuses it
  }
  return {};
}
