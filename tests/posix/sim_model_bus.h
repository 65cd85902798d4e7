#pragma once
// A bus master made of UART bytes, as the thermometer program is, driving one
// of the simulator's devices directly with a clock the test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/one_wire_bus.h"
#include "sim/thermometer.h"

namespace sim_test {

using sim::Clock;

inline constexpr int kResetBaud = 9600;
inline constexpr int kSlotBaud = 115200;
inline constexpr std::uint64_t kSerial = 0x00A1B2C3D4E5ULL;

struct ModelBus {
  sim::Thermometer device{kSerial};
  Clock::time_point now{};
  std::string event;

  ModelBus() = default;
  explicit ModelBus(const sim::RomCode& rom) : device(rom) {}

  std::uint8_t Send(std::uint8_t byte, int baud) {
    sim::BusByte played = sim::PlayByte(device, byte, baud, now);
    event = played.event;
    return played.echo;
  }
  bool Reset() { return Send(0xF0, kResetBaud) != 0xF0; }
  bool Bit(bool one) { return (Send(one ? 0xFF : 0x00, kSlotBaud) & 1) != 0; }
  std::uint8_t Byte(std::uint8_t value) {
    std::uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
      if (Bit(((value >> i) & 1) != 0)) result = static_cast<std::uint8_t>(result | (1 << i));
    }
    return result;
  }
  std::vector<std::uint8_t> Read(int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(Byte(0xFF));
    return bytes;
  }
  void Command(std::uint8_t function) {
    ASSERT_TRUE(Reset());
    Byte(0xCC);
    Byte(function);
  }
  std::vector<std::uint8_t> ReadScratchpad() {
    Command(0xBE);
    return Read(sim::kScratchpadBytes);
  }
  void Write(const std::vector<std::uint8_t>& bytes) {
    Command(0x4E);
    for (const std::uint8_t byte : bytes) Byte(byte);
  }
  void WriteScratchpad(std::uint8_t th, std::uint8_t tl, std::uint8_t config) {
    Write({th, tl, config});
  }
  void Convert(double celsius, Clock::duration wait) {
    device.SetTemperature(celsius);
    Command(0x44);
    now += wait;
    std::string ended;
    device.FinishConversion(now, ended);
  }
};

inline bool CrcValid(const std::vector<std::uint8_t>& bytes) {
  return sim::Crc8(bytes.data(), static_cast<int>(bytes.size()) - 1) == bytes.back();
}

}  // namespace sim_test
