#include "sim/control.h"

#include <vector>

#include "platform/decimal_text.h"

namespace sim {
namespace {

// drop N reaches this many bytes ahead at most: more than a whole search.
constexpr int kFurthestDrop = 1000000;

struct FaultName {
  std::string_view name;
  Fault kind;
};
constexpr FaultName kFaultNames[] = {
    {"none", Fault::None},     {"nodevice", Fault::NoDevice}, {"noecho", Fault::NoEcho},
    {"stuck", Fault::Stuck},   {"badcrc", Fault::BadCrc},     {"extra", Fault::Extra},
    {"delay", Fault::Delay},
};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view kSpace = " \t\r\n";
  for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;
       at = text.find_first_not_of(kSpace, at)) {
    const std::size_t end = text.find_first_of(kSpace, at);
    words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    at = end;
  }
  return words;
}

}  // namespace

bool ParseFault(std::string_view text, FaultSetting& fault) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return false;
  for (const FaultName& entry : kFaultNames) {
    if (entry.name != words[0]) continue;
    FaultSetting parsed{entry.kind, 0};
    if (entry.kind == Fault::Delay) {
      if (words.size() != 2 || !ParseSignedDecimal(words[1], parsed.delayMs) || parsed.delayMs < 0 ||
          parsed.delayMs > kLongestDelayMs) {
        return false;
      }
    } else if (words.size() != 1) {
      return false;
    }
    fault = parsed;
    return true;
  }
  return false;
}

std::string FaultText(const FaultSetting& fault) {
  for (const FaultName& entry : kFaultNames) {
    if (entry.kind != fault.kind) continue;
    std::string text(entry.name);
    if (fault.kind == Fault::Delay) text += " " + std::to_string(fault.delayMs);
    return text;
  }
  return "?";
}

std::string CelsiusRangeText() {
  return std::to_string(kLowestCelsius) + " to " + std::to_string(kHighestCelsius);
}

bool ParseCelsius(std::string_view text, double& celsius) {
  double value = 0.0;
  if (!ParseSignedDecimal(text, value) || !(value >= kLowestCelsius && value <= kHighestCelsius)) {
    return false;
  }
  celsius = value;
  return true;
}

bool ParseSensorCount(std::string_view text, int& count) {
  int value = 0;
  if (!ParseSignedDecimal(text, value) || value < 0 || value > kMaxSensors) return false;
  count = value;
  return true;
}

bool ParseLatency(std::string_view text, int& latencyMs) {
  int value = 0;
  if (!ParseSignedDecimal(text, value) || value < 0 || value > kLongestDelayMs) return false;
  latencyMs = value;
  return true;
}

namespace {

// "temp CELSIUS" for every sensor, "temp CODE CELSIUS" for one.
bool ParseTemp(const std::vector<std::string_view>& words, Command& command, std::string& error) {
  RomCode rom{};
  const bool one = words.size() == 3 && ParseRom(words[1], rom);
  if ((words.size() != 2 && !one) || !ParseCelsius(words.back(), command.celsius)) {
    error = words.size() == 3 ? "temp CODE takes a sensor's code and one temperature from " + CelsiusRangeText()
                              : "temp takes one temperature from " + CelsiusRangeText();
    return false;
  }
  if (one) command.rom = rom;
  command.kind = Command::Kind::Temperature;
  return true;
}

bool ParseSensorChange(const std::vector<std::string_view>& words, Command& command,
                       std::string& error) {
  const bool add = words[0] == "add";
  SensorSetup setup;
  const bool parsed = add ? ParseSensorSetup(words.size() == 2 ? words[1] : "", setup)
                          : words.size() == 2 && ParseRom(words[1], setup.rom);
  if (!parsed) {
    error = add ? "add takes CODE or CODE:CELSIUS (CODE: 14 or 16 hexadecimal digits)"
                : "remove takes CODE (14 or 16 hexadecimal digits)";
    return false;
  }
  command.kind = add ? Command::Kind::Add : Command::Kind::Remove;
  command.rom = setup.rom;
  command.addedCelsius = setup.celsius;
  return true;
}

}  // namespace

bool ParseCommand(std::string_view line, Command& command, std::string& error) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) {
    error = "empty command";
    return false;
  }
  if (words[0] == "temp") return ParseTemp(words, command, error);
  if (words[0] == "add" || words[0] == "remove") return ParseSensorChange(words, command, error);
  if (words[0] == "fault") {
    const std::size_t at = line.find("fault") + 5;
    if (!ParseFault(line.substr(at), command.fault)) {
      error = "fault takes none, nodevice, noecho, stuck, badcrc, extra or delay MS (0 to " +
              std::to_string(kLongestDelayMs) + ")";
      return false;
    }
    command.kind = Command::Kind::Fault;
    return true;
  }
  if (words[0] == "latency") {
    if (words.size() != 2 || !ParseLatency(words[1], command.latencyMs)) {
      error = "latency takes milliseconds from 0 to " + std::to_string(kLongestDelayMs);
      return false;
    }
    command.kind = Command::Kind::Latency;
    return true;
  }
  if (words[0] == "drop") {
    if (words.size() > 2 || (words.size() == 2 && (!ParseSignedDecimal(words[1], command.dropAt) ||
                                                  command.dropAt < 1 ||
                                                  command.dropAt > kFurthestDrop))) {
      error = "drop takes the number of the byte from now whose echo is lost, 1 to 1000000";
      return false;
    }
    command.kind = Command::Kind::Drop;
    return true;
  }
  struct Bare {
    std::string_view word;
    Command::Kind kind;
  };
  for (const Bare bare : {Bare{"unplug", Command::Kind::Unplug}, Bare{"plug", Command::Kind::Plug},
                          Bare{"quit", Command::Kind::Quit}}) {
    if (words[0] == bare.word && words.size() == 1) {
      command.kind = bare.kind;
      return true;
    }
  }
  error = "unknown command (temp, add, remove, fault, latency, drop, unplug, plug, quit)";
  return false;
}

}  // namespace sim
