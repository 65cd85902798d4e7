#include "sim/commands.h"

#include <cstdio>

#include "sim/adapter.h"

namespace sim {
namespace {

void Answer(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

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

// done: what the command did, in its answer's words; false with the reason in error.
bool Apply(Simulator& s, const Command& command, std::string& done, std::string& error) {
  switch (command.kind) {
    case Command::Kind::Temperature:
    case Command::Kind::Add:
    case Command::Kind::Remove:
      return ChangeSensors(s, command, done, error);
    case Command::Kind::Fault:
      s.fault = command.fault;
      SetCorruptCrc(s.bus, s.fault.kind == Fault::BadCrc);
      done = "fault " + FaultText(s.fault);
      return true;
    case Command::Kind::Latency:
      s.latencyMs = command.latencyMs;
      done = "latency " + std::to_string(s.latencyMs);
      return true;
    case Command::Kind::Unplug:
      Unplug(s);
      done = "unplug";
      return true;
    case Command::Kind::Plug:
      done = "plug";
      if (!Plug(s, error)) error = "plug: " + error;
      return error.empty();
    case Command::Kind::Quit:
      s.quit = true;
      done = "quit";
      return true;
  }
  return false;
}

}  // namespace

void OnCommandLine(Simulator& s, const ControlLine& line) {
  if (!line.tooLong && line.text.find_first_not_of(" \t\r") == std::string::npos) return;
  Command command;
  std::string done;
  std::string error;
  if (line.tooLong) {
    error = "line longer than " + std::to_string(kLongestLine) + " bytes, dropped";
  } else if (ParseCommand(line.text, command, error) && Apply(s, command, done, error)) {
    s.trace.Note(Clock::now(), "control " + done);
    Answer("ok " + done);
    return;
  }
  Answer("error " + error);
}

}  // namespace sim
