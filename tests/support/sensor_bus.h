#pragma once
// One DS18B20 on a UART 1-Wire bus, slot by slot, as the echo function of a
// scripted port: resets at 9600 baud, bit slots at 115200.
#include <cstdint>
#include <vector>

#include "measure/scratchpad.h"

// The nine bytes a DS18B20 sends for a raw temperature, with a valid CRC.
Scratchpad ScratchpadFor(std::int16_t raw);
// Nine bytes of value: what a bus stuck at one level reads as.
Scratchpad ScratchpadFilled(std::uint8_t value);

class SensorBus {
 public:
  Scratchpad scratchpad = ScratchpadFor(0x0191);
  bool present = true;

  std::vector<std::uint8_t> operator()(std::uint8_t written, int baud);

  // What the device understood: the command bytes after each reset.
  std::vector<std::uint8_t> commands;
  int resets = 0;

 private:
  enum class Mode { Idle, Command, Reading } mode_ = Mode::Idle;
  std::uint8_t shift_ = 0;
  int bits_ = 0;
  int readBit_ = 0;
};
