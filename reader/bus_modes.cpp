#include "reader/bus_modes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include "app/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/rom_search.h"
#include "measure/sensor_bus_read.h"
#include "platform/console.h"
#include "reader/read_loop.h"

namespace {

constexpr const char* kProgramName = "ds18b20-read";
constexpr int kExitNoSensor = 2;
constexpr int kExitBadReading = 3;

std::string FamilyText(std::uint8_t family) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", family);
  return text;
}

void Warn(const std::string& port, const std::string& text) {
  ConsoleWriteError(std::string(kProgramName) + ": " + port + ": " + text + "\n");
}

std::string ListLine(OutputFormat format, const std::string& port, const RomCode& code) {
  const std::string sensor = RomCodeText(code);
  const std::string family = FamilyText(code[0]);
  const std::string part = FamilyPartName(code[0]);
  switch (format) {
    case OutputFormat::Text:
      return sensor + ' ' + (part.empty() ? "unknown part, family " + family : part) + '\n';
    case OutputFormat::Csv:
      return port + ',' + sensor + ',' + family + ',' + part + '\n';
    case OutputFormat::Json:
      return "{\"port\":" + JsonString(port) + ",\"sensor\":" + JsonString(sensor) +
             ",\"family\":" + JsonString(family) +
             ",\"part\":" + (part.empty() ? "null" : JsonString(part)) + "}\n";
  }
  return {};
}

// A search that leaves nothing to read, as the report of a failed reading.
ReadingReport SearchFailure(const SearchResult& search, std::size_t devices) {
  switch (search.end) {
    case SearchEnd::NoEnd:
      return {"exchange",
              StatusMessage(StatusExchangeError) + ": the search found no end after " +
                  std::to_string(kMaxSearchPasses) + " passes (a bus held low, or more devices)",
              kExitBadReading};
    case SearchEnd::Failed:
      return ReportFor({ReadingKind::Failed, 0, search.status});
    default:
      break;
  }
  if (devices > 0) {
    return {"nosensor",
            StatusMessage(StatusNoSensor) + ": no DS18B20 among the " + std::to_string(devices) +
                " devices on the bus (see --list)",
            kExitNoSensor};
  }
  if (search.rejected > 0) {
    return {"crc", std::string(kCrcErrorText) + ": every ROM code the search read failed its CRC check",
            kExitBadReading};
  }
  return {"nosensor", StatusMessage(StatusNoSensor), kExitNoSensor};
}

// The warnings of a search that found something; the exit status they make.
int WarnAboutSearch(const SearchResult& search, const std::string& port) {
  int status = 0;
  if (search.end == SearchEnd::DeviceLeft) {
    Warn(port, "a device left the bus during the search; " + std::to_string(search.codes.size()) +
                   " found before it");
    status = kExitNoSensor;
  }
  if (search.rejected > 0) {
    Warn(port, std::to_string(search.rejected) + " ROM code(s) failed their CRC check and are left out");
    status = kExitBadReading;
  }
  return status;
}

bool Found(const SearchResult& search) {
  return search.end == SearchEnd::Complete || search.end == SearchEnd::DeviceLeft;
}

// Other parts answer the search too; only the DS18B20 are read.
std::vector<RomCode> Ds18b20Among(const std::vector<RomCode>& codes) {
  std::vector<RomCode> sensors;
  std::copy_if(codes.begin(), codes.end(), std::back_inserter(sensors),
               [](const RomCode& code) { return code[0] == kDs18b20Family; });
  return sensors;
}

void TellSensor(OutputFormat format, std::int64_t seconds, const std::string& port,
                const std::string& sensor, const Reading& reading, const ReadingReport& report) {
  ConsoleWriteOut(ReadingLine(format, seconds, port, reading, report, sensor));
  if (report.message.empty()) return;
  Warn(port, (sensor.empty() ? "" : sensor + ": ") + report.message);
}

// The sensors of an --all round; false after the search's failure line or a stop.
bool SearchSensors(const ReaderOptions& options, std::int64_t seconds, const std::string& port,
                   std::vector<RomCode>& sensors, int& status) {
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.end == SearchEnd::CutShort || WorkerStopRequested()) {
    status = kExitStopped;
    return false;
  }
  sensors = Ds18b20Among(search.codes);
  if (!Found(search) || sensors.empty()) {
    const ReadingReport report = SearchFailure(search, search.codes.size());
    TellSensor(options.format, seconds, port, "", {ReadingKind::Failed, 0, search.status}, report);
    status = report.exitCode;
    return false;
  }
  status = WarnAboutSearch(search, port);
  return true;
}

}  // namespace

int ListDevices(OutputFormat format, const std::string& port) {
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.end == SearchEnd::CutShort || WorkerStopRequested()) return kExitStopped;
  for (const RomCode& code : search.codes) ConsoleWriteOut(ListLine(format, port, code));
  if (!Found(search) || search.codes.empty()) {
    const ReadingReport report = SearchFailure(search, 0);
    Warn(port, report.message);
    return report.exitCode;
  }
  return WarnAboutSearch(search, port);
}

int ReadBusRound(const ReaderOptions& options, const std::string& port) {
  const std::int64_t seconds = NowSeconds();
  std::vector<RomCode> sensors = options.sensors;
  int status = 0;
  if (options.bus == BusMode::All && !SearchSensors(options, seconds, port, sensors, status)) {
    return status;
  }
  const std::vector<Reading> readings = ReadSensors(sensors, UseCurrentPort);
  if (WorkerStopRequested()) return kExitStopped;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].kind == ReadingKind::CutShort) return kExitStopped;
    const ReadingReport report = ReportFor(readings[i]);
    TellSensor(options.format, seconds, port, RomCodeText(sensors[i]), readings[i], report);
    status = std::max(status, report.exitCode);
  }
  return status;
}

std::string CsvHeaderFor(const ReaderOptions& options) {
  if (options.bus == BusMode::List) return "port,sensor,family,part\n";
  return CsvHeader(options.bus != BusMode::Plain);
}

std::optional<std::string> NoSensorField(const ReaderOptions& options) {
  if (options.bus == BusMode::Plain) return std::nullopt;
  return std::string();
}

std::string CrowdedBusHint(const ReadingReport& report) {
  if (std::string_view(report.keyword) != "crc" || WorkerStopRequested()) return {};
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.codes.size() < 2) return {};
  return "; " + std::to_string(search.codes.size()) +
         " devices answer on this bus at once: read them with --all";
}
