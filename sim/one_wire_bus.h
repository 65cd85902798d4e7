#pragma once
// One byte of a UART whose TX and RX are joined to an open-drain 1-Wire line:
// its low pulse from the start bit on is a reset or a time slot for the
// device, and its echo is the line as the receiver samples it in the middle
// of each data bit, low wherever the master or a device holds it low.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/thermometer.h"

namespace sim {

struct BusByte {
  std::uint8_t echo;
  std::string event;  // what the device made of it
};

// How long sent holds the line low from the start bit's falling edge.
double LowPulseUs(std::uint8_t sent, int baud);

// Plays sent, sent at baud (0: unknown), onto a line with the device on it.
BusByte PlayByte(Thermometer& device, std::uint8_t sent, int baud, Clock::time_point now);
// The same with every device of devices on the line: each one drives it, and
// the line is low wherever any of them holds it low (the wired AND).
BusByte PlayByte(std::vector<Thermometer>& devices, std::uint8_t sent, int baud,
                 Clock::time_point now);

}  // namespace sim
