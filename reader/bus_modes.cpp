#include "reader/bus_modes.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "app/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/rom_search.h"
#include "measure/sensor_bus_read.h"
#include "platform/console.h"
#include "platform/printable_text.h"

namespace {

constexpr int kExitNoSensor = 2;
constexpr int kExitBadReading = 3;


void Warn(const ReaderPort& port, const std::string& text) {
  ConsoleWriteError(std::string(kProgramName) + ": " + PrintableText(port.name) + ": " + text +
                    "\n");
}

std::string ListLine(OutputFormat format, const std::string& port, const RomCode& code) {
  const std::string sensor = RomCodeText(code);
  const std::string family = sensor.substr(0, 2);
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
    case OutputFormat::Prometheus:
      break;  // --list refuses it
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
int WarnAboutSearch(const SearchResult& search, const ReaderPort& port) {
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

std::vector<std::string> Names(const std::vector<RomCode>& codes) {
  std::vector<std::string> names;
  for (const RomCode& code : codes) names.push_back(RomCodeText(code));
  return names;
}

// What the round read: each sensor's failure on standard error unless told
// already, its line (or with prometheus the round's exposition), its message
// over MQTT. The round's status, the highest of the failures'.
RoundResult TellRound(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                      std::int64_t seconds, const ReaderPort& port,
                      const std::vector<SensorReading>& round, RoundResult result, bool told) {
  const bool prometheus = options.format == OutputFormat::Prometheus;
  for (const SensorReading& r : round) {
    if (!told && !r.report.message.empty()) {
      Warn(port, (r.sensor.empty() ? "" : r.sensor + ": ") + r.report.message);
    }
    if (const int refused = outlets.mqtt.Tell(seconds, port.name, r.reading, r.report, r.sensor)) {
      return {refused, false, true};
    }
    const WriteResult written =
        prometheus ? WriteResult{}
                   : WriteOutput(sink, ReadingLine(options.format, seconds, port.name, r.reading,
                                                   r.report, r.sensor));
    if (written.outcome != WriteOutcome::Written) return WriteFailed(sink, written);
    result.status = std::max(result.status, r.report.exitCode);
  }
  if (!prometheus) return result;
  const WriteResult written = outlets.prometheus.TellRound(seconds, port.name, round);
  return written.outcome == WriteOutcome::Written ? result : WriteFailed(sink, written);
}

// The failure that says most about the port: a failed baud change, then a
// missing echo; the port's keeping judges the round by it.
Reading PortVerdict(const std::vector<Reading>& readings) {
  for (const std::int32_t status : {StatusBaudError, StatusExchangeError}) {
    for (const Reading& r : readings) {
      if (r.kind != ReadingKind::Temperature && r.status == status) return r;
    }
  }
  return readings.empty() ? Reading{ReadingKind::Temperature, 0, StatusOk} : readings.front();
}

// An --all round's search. False when the round ends here: after a stop, or
// with the search's failure as its line (in result).
bool SearchSensors(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                   std::int64_t seconds, ReaderPort& port, std::vector<RomCode>& sensors,
                   RoundResult& result) {
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.end == SearchEnd::CutShort || ReadingStopRequested()) {
    result = RoundStopped();
    return false;
  }
  sensors = Ds18b20Among(search.codes);
  if (Found(search) && !sensors.empty()) {
    result.status = WarnAboutSearch(search, port);
    return true;
  }
  const Reading failed{ReadingKind::Failed, 0, search.status};
  const bool told = AfterReading(port, failed);
  const SensorReading reading{"", failed, SearchFailure(search, search.codes.size())};
  result = TellRound(options, sink, outlets, seconds, port, {reading}, {}, told);
  return false;
}

// The readings' lines; the round's status, the highest of the failures'.
// names: the sensors' codes as text, "" for a round that has none to name.
RoundResult TellReadings(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                         std::int64_t seconds, const ReaderPort& port,
                         const std::vector<std::string>& names,
                         const std::vector<Reading>& readings, RoundResult result, bool told) {
  std::vector<SensorReading> round;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].kind == ReadingKind::CutShort) return RoundStopped();
    round.push_back({names[i], readings[i], ReportFor(readings[i])});
  }
  return TellRound(options, sink, outlets, seconds, port, round, result, told);
}

}  // namespace

RoundResult RoundStopped() { return {0, true, false}; }

RoundResult WriteFailed(const OutputSink& sink, const WriteResult& written) {
  const int status = OutputFailureStatus(sink, written);
  return {status, status < 0, status >= 0};
}

int ListDevices(const ReaderOptions& options, OutputSink& sink, ReaderPort& port) {
  if (!TakePort(port)) return ReportFor({ReadingKind::Failed, 0, StatusPortNotOpen}).exitCode;
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.end == SearchEnd::CutShort || ReadingStopRequested()) return -1;
  for (const RomCode& code : search.codes) {
    const WriteResult written = WriteOutput(sink, ListLine(options.format, port.name, code));
    if (written.outcome != WriteOutcome::Written) return OutputFailureStatus(sink, written);
  }
  if (!Found(search) || search.codes.empty()) {
    const ReadingReport report = SearchFailure(search, 0);
    Warn(port, report.message);
    return report.exitCode;
  }
  return WarnAboutSearch(search, port);
}

RoundResult ReadBusRound(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                         ReaderPort& port) {
  const std::int64_t seconds = NowSeconds();
  if (!TakePort(port)) {
    // Told already: a line for each sensor given, or one for the search.
    const std::vector<std::string> names =
        options.sensors.empty() ? std::vector<std::string>{""} : Names(options.sensors);
    const std::vector<Reading> readings(names.size(), {ReadingKind::Failed, 0, StatusPortNotOpen});
    return TellReadings(options, sink, outlets, seconds, port, names, readings, {}, true);
  }
  std::vector<RomCode> sensors = options.sensors;
  RoundResult result;
  if (options.bus == BusMode::All &&
      !SearchSensors(options, sink, outlets, seconds, port, sensors, result)) {
    return result;
  }
  const std::vector<Reading> readings = ReadSensors(sensors, UseCurrentPort);
  if (ReadingStopRequested()) return RoundStopped();
  const bool told = AfterReading(port, PortVerdict(readings));
  return TellReadings(options, sink, outlets, seconds, port, Names(sensors), readings, result,
                      told);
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
  if (std::string_view(report.keyword) != "crc" || ReadingStopRequested()) return {};
  const SearchResult search = SearchRom(UseCurrentPort);
  if (search.codes.size() < 2) return {};
  return "; " + std::to_string(search.codes.size()) +
         " devices answer on this bus at once: read them with --all";
}
