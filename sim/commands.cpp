#include "sim/commands.h"

#include <cstdio>

#include "sim/adapter.h"

namespace sim {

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
    case Command::Kind::Temperature: {
      s.device.SetTemperature(command.celsius);
      char text[32];
      std::snprintf(text, sizeof text, "temp %g", command.celsius);
      done = text;
      break;
    }
    case Command::Kind::Fault:
      s.fault = command.fault;
      s.device.SetCorruptCrc(s.fault.kind == Fault::BadCrc);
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
