#pragma once
// What a user changes while the simulator runs, as text: the temperature and
// a fault on the bus. The same words serve the command line and the control
// channel.
#include <string>
#include <string_view>

namespace sim {

enum class Fault {
  None,
  NoDevice,  // nothing on the bus: every echo equals the byte sent
  NoEcho,    // the receive line is cut
  Stuck,     // the bus is held low: every echo is 0x00
  BadCrc,    // the scratchpad's CRC byte is sent corrupted
  Extra,     // one more byte follows every echo
  Delay,     // every echo comes delayMs late
};

struct FaultSetting {
  Fault kind = Fault::None;
  int delayMs = 0;
};

struct Command {
  enum class Kind { Temperature, Fault, Latency, Unplug, Plug, Quit };
  Kind kind = Kind::Quit;
  double celsius = 0.0;
  FaultSetting fault;
  int latencyMs = 0;
};

// "none", "nodevice", "noecho", "stuck", "badcrc", "extra" or "delay MS".
bool ParseFault(std::string_view text, FaultSetting& fault);
std::string FaultText(const FaultSetting& fault);
// Degrees Celsius from -55 to 125, with a point as the decimal separator.
bool ParseCelsius(std::string_view text, double& celsius);
// A USB adapter's latency in milliseconds, 0 to 60000.
bool ParseLatency(std::string_view text, int& latencyMs);
// "temp CELSIUS", "fault FAULT", "latency MS", "unplug", "plug" or "quit";
// false with the reason in error.
bool ParseCommand(std::string_view line, Command& command, std::string& error);

}  // namespace sim
