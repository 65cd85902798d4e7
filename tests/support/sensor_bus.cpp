/*
 * Answers UART bytes as a sensor on the line would. A reset at 9600 baud starts command mode,
 * eight bit slots then form a command byte, and 0xBE switches to sending the scratchpad until the
 * next reset.
 */
#include "support/sensor_bus.h"

#include "measure/crc8.h"

Scratchpad ScratchpadFor(std::int16_t raw) {
  const auto value = static_cast<std::uint16_t>(raw);
  Scratchpad pad{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8),
                 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
  pad[8] = static_cast<std::uint8_t>(OneWireCrc8(pad.data(), 8));
  return pad;
}

Scratchpad ScratchpadFilled(std::uint8_t value) {
  Scratchpad pad;
  pad.fill(value);
  return pad;
}

std::vector<std::uint8_t> SensorBus::operator()(std::uint8_t written, int baud) {
  if (baud == 9600) {
    if (written != 0xF0 || !present) return {written};
    ++resets;
    mode_ = Mode::Command;
    bits_ = 0;
    return {0xE0};  // the presence pulse pulls the fifth data bit low
  }
  if (!present || mode_ == Mode::Idle) return {written};
  if (mode_ == Mode::Reading) {
    // Nine bytes of eight bits make 72 slots; later ones are echoed and read as ones.
    if (written != 0xFF || readBit_ >= 72) return {written};
    const bool bit = ((scratchpad[readBit_ / 8] >> (readBit_ % 8)) & 1) != 0;
    ++readBit_;
    return {static_cast<std::uint8_t>(bit ? 0xFF : 0xFE)};
  }
  // Bits arrive lowest first, so each enters at the top: 0,1,1,1,1,1,0,1 ends as 0xBE.
  shift_ = static_cast<std::uint8_t>((shift_ >> 1) | ((written == 0xFF) ? 0x80 : 0));
  if (++bits_ == 8) {
    bits_ = 0;
    commands.push_back(shift_);
    if (shift_ == 0xBE) {
      mode_ = Mode::Reading;
      readBit_ = 0;
    }
  }
  return {written};
}
