#include "sim/commands.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "sim/adapter.h"

namespace sim {
namespace {

// An answer goes out only when standard output has room for it now: a client
// that reads none of them must not stop the bus. Lost answers are counted in
// the trace. A pipe or terminal that polls writable takes a line this short
// whole.
void Answer(Simulator& s, const std::string& text) {
  const std::string line = text + '\n';
  pollfd room{STDOUT_FILENO, POLLOUT, 0};
  if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0 &&
      write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    return;
  }
  ++s.answersLost;
  s.trace.Note(Clock::now(), "answer lost (standard output full): " + text);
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
      if (s.bus.devices.size() >= static_cast<std::size_t>(kMaxSensors)) {
        error = "the bus holds " + std::to_string(kMaxSensors) + " sensors already";
        return false;
      }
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
    case Command::Kind::Drop:
      s.dropIn = command.dropAt;
      done = "drop" + (command.dropAt == 1 ? "" : " " + std::to_string(command.dropAt));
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
    Answer(s, "ok " + done);
    return;
  }
  Answer(s, "error " + error);
}

}  // namespace sim
