// The options that read a bus of sensors: --list, --all, --sensor CODE.
#include "reader/options.h"

#include <algorithm>

#include "measure/family.h"

namespace {

// A code as written, checked as the search checks what it reads: a typing
// error then shows before any reading.
bool ParseSensorCode(const std::string& text, RomCode& code, std::string& error) {
  if (!ParseRomCode(text, code)) {
    error = "--sensor takes a ROM code of 16 hexadecimal digits, not '" + text + "'";
  } else if (!RomCodeValid(code)) {
    error = "'" + text + "' is no ROM code: its CRC byte does not match";
  } else if (FamilyOfCode(code[0]) == nullptr) {
    error = "'" + text + "' is no thermometer this program reads (family " +
            RomCodeText(code).substr(0, 2) + "; see --list)";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool ParseBusOption(const std::vector<std::string>& args, std::size_t& i, ReaderOptions& options,
                    std::string& error, bool& matched) {
  matched = args[i] == "--list" || args[i] == "--all";
  if (matched) {
    const BusMode mode = args[i] == "--list" ? BusMode::List : BusMode::All;
    if (options.bus != BusMode::Plain && options.bus != mode) {
      error = "--list searches the bus once and --all reads it: one of them only";
      return false;
    }
    options.bus = mode;
    return true;
  }
  std::string value;
  const bool complete = TakeOptionValue(args, i, "--sensor", value, matched);
  if (!matched) return true;
  if (!complete || value.empty()) {
    error = NeedsValue("--sensor", "CODE");
    return false;
  }
  RomCode code{};
  if (!ParseSensorCode(value, code, error)) return false;
  // A code given twice is one sensor, read once.
  if (std::find(options.sensors.begin(), options.sensors.end(), code) == options.sensors.end()) {
    options.sensors.push_back(code);
  }
  return true;
}

std::string FinishBusOptions(ReaderOptions& options) {
  if (!options.sensors.empty()) {
    if (options.bus != BusMode::Plain) return "--sensor reads the sensors given, without --list or --all";
    options.bus = BusMode::Sensors;
  } else if (options.bus == BusMode::List && (options.everySeconds > 0 || options.count > 0)) {
    return "--list searches the bus once; --every and --count are for readings";
  }
  if (options.bus == BusMode::List &&
      (options.format == OutputFormat::Prometheus || !options.mqtt.broker.empty())) {
    return "--list writes text, csv or json, not prometheus or --mqtt";
  }
  return {};
}
