#pragma once
// What a user changes while the simulator runs, as text: the temperatures,
// the sensors on the bus and a fault on it. The same words serve the command line and the control
// channel.
#include <string>
#include <string_view>

#include "sim/sensor_bus.h"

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
  enum class Kind { Temperature, Fault, Latency, Unplug, Plug, Quit, Add, Remove, Drop };
  Kind kind = Kind::Quit;
  double celsius = 0.0;
  std::optional<RomCode> rom;  // the one sensor a temp is for; add's and remove's
  std::optional<double> addedCelsius;
  FaultSetting fault;
  int latencyMs = 0;
  int dropAt = 1;  // drop: the byte from now whose echo is lost, 1 the next
};

// "none", "nodevice", "noecho", "stuck", "badcrc", "extra" or "delay MS".
bool ParseFault(std::string_view text, FaultSetting& fault);
std::string FaultText(const FaultSetting& fault);
// The longest delay a fault or an adapter's latency sets: a minute, far past
// any deadline of a reader, so that nothing waits longer for no purpose.
inline constexpr int kLongestDelayMs = 60000;

// The range the sensor measures, as the messages say it: "-55 to 125".
std::string CelsiusRangeText();
// Degrees Celsius in that range, with a point as the decimal separator.
bool ParseCelsius(std::string_view text, double& celsius);
// A USB adapter's latency in milliseconds, 0 to kLongestDelayMs.
bool ParseLatency(std::string_view text, int& latencyMs);
// A number of sensors, 0 to kMaxSensors.
bool ParseSensorCount(std::string_view text, int& count);
// "temp [CODE] CELSIUS", "add CODE[:CELSIUS]", "remove CODE", "fault FAULT",
// "latency MS", "drop [N]", "unplug", "plug" or "quit"; false with the reason in error.
bool ParseCommand(std::string_view line, Command& command, std::string& error);

}  // namespace sim
