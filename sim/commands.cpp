#include "sim/commands.h"

#include <cstdio>

#include "sim/adapter.h"

namespace sim {
namespace {

std::string Degrees(double celsius) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", celsius);
  return text;
}

// temp, add and remove; false with the reason in error.
bool ChangeSensors(Simulator& s, const Command& command, std::string& done, std::string& error) {
  const std::string code = command.rom ? RomText(*command.rom) : "";
  bool changed = true;
  switch (command.kind) {
    case Command::Kind::Temperature:
      if (command.rom) {
        changed = SetTemperature(s.bus, *command.rom, command.celsius);
      } else {
        SetTemperature(s.bus, command.celsius);
        s.celsius = command.celsius;
      }
      done = "temp " + (code.empty() ? "" : code + ' ') + Degrees(command.celsius);
      break;
    case Command::Kind::Add:
      changed = AddSensor(s.bus, *command.rom, command.addedCelsius.value_or(s.celsius));
      done = "add " + code + (command.addedCelsius ? ':' + Degrees(*command.addedCelsius) : "");
      if (!changed) error = code + " is on the bus already";
      return changed;
    default:
      changed = RemoveSensor(s.bus, *command.rom);
      done = "remove " + code;
      break;
  }
  if (!changed) error = "no sensor " + code + " on the bus";
  return changed;
}

}  // namespace

void OnCommandLine(Simulator& s, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  Command command;
  std::string error;
  if (!ParseCommand(line, command, error)) {
    std::printf("error %s\n", error.c_str());
    std::fflush(stdout);
    return;
  }
  std::string done;
  switch (command.kind) {
    case Command::Kind::Temperature:
    case Command::Kind::Add:
    case Command::Kind::Remove:
      if (!ChangeSensors(s, command, done, error)) {
        std::printf("error %s\n", error.c_str());
        std::fflush(stdout);
        return;
      }
      break;
    case Command::Kind::Fault:
      s.fault = command.fault;
      SetCorruptCrc(s.bus, s.fault.kind == Fault::BadCrc);
      done = "fault " + FaultText(s.fault);
      break;
    case Command::Kind::Latency:
      s.latencyMs = command.latencyMs;
      done = "latency " + std::to_string(s.latencyMs);
      break;
    case Command::Kind::Unplug:
      Unplug(s);
      done = "unplug";
      break;
    case Command::Kind::Plug:
      if (!Plug(s, error)) {
        std::printf("error plug: %s\n", error.c_str());
        std::fflush(stdout);
        return;
      }
      done = "plug";
      break;
    case Command::Kind::Quit:
      s.quit = true;
      done = "quit";
      break;
  }
  s.trace.Note(Clock::now(), "control " + done);
  std::printf("ok %s\n", done.c_str());
  std::fflush(stdout);
}

}  // namespace sim
