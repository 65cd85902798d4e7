#include "support/device_bus.h"

#include <algorithm>

#include "support/model_crc8.h"

namespace {

constexpr std::uint8_t kPresenceEcho = 0xE0;
constexpr int kRomBits = 64;
constexpr int kScratchpadBits = 72;

bool BitAt(const std::uint8_t* bytes, int bit) { return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0; }

}  // namespace

Scratchpad ScratchpadFor(std::int16_t raw) {
  const auto value = static_cast<std::uint16_t>(raw);
  Scratchpad pad{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8),
                 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
  pad[8] = ModelCrc8(pad.data(), 8);
  return pad;
}

Scratchpad Ds18s20ScratchpadFor(std::int16_t halfDegrees, std::uint8_t countRemain) {
  const auto value = static_cast<std::uint16_t>(halfDegrees);
  Scratchpad pad{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8),
                 0x4B, 0x46, 0xFF, 0xFF, countRemain, 0x10, 0};
  pad[8] = ModelCrc8(pad.data(), 8);
  return pad;
}

Scratchpad ScratchpadFilled(std::uint8_t value) {
  Scratchpad pad;
  pad.fill(value);
  return pad;
}

RomCode MakeRomCode(std::uint8_t family, std::uint64_t serial) {
  RomCode rom{family};
  for (int i = 1; i <= 6; ++i) rom[i] = static_cast<std::uint8_t>(serial >> (8 * (i - 1)));
  rom[7] = ModelCrc8(rom.data(), 7);
  return rom;
}

BusDevice& DeviceBus::Add(const RomCode& rom, std::int16_t raw) {
  devices.push_back({rom, ScratchpadFor(raw)});
  return devices.back();
}

std::vector<std::uint8_t> DeviceBus::operator()(std::uint8_t written, int baud) {
  states_.resize(devices.size());
  ++slots;
  if (beforeSlot) beforeSlot(*this, slots);
  if (noEchoFromSlot > 0 && slots >= noEchoFromSlot) return {};
  if (stuckLow) return {0x00};
  const bool dropped = slots == dropEchoAtSlot;
  if (baud == 9600) {
    bool presence = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (!devices[i].present) continue;
      states_[i] = State{Phase::RomCommand};
      presence = true;
    }
    if (presence) ++resets;
    if (dropped) return {};
    return {presence && slots != silentResetAtSlot ? kPresenceEcho : written};
  }
  bool low = false;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].present && Slot(devices[i], states_[i], written == 0xFF)) low = true;
  }
  if (dropped) return {};
  const auto echo = static_cast<std::uint8_t>(low && !readsAsOne ? written & 0xFE : written);
  return {static_cast<std::uint8_t>(slots == flipEchoAtSlot ? echo ^ 0x01 : echo)};
}

bool DeviceBus::Slot(BusDevice& device, State& state, bool masterWrites1) {
  switch (state.phase) {
    case Phase::Idle:
      return false;
    case Phase::Busy:
      if (!masterWrites1 || state.busyLeft == 0 || device.conversionEnded) return false;
      if (state.busyLeft > 0) --state.busyLeft;
      return true;
    case Phase::Power:
      state.phase = Phase::Idle;
      return masterWrites1 && device.parasite;
    case Phase::Search:
      return SearchSlot(device, state, masterWrites1);
    case Phase::Send: {
      const bool bit = BitAt(device.scratchpad.data(), state.index);
      if (++state.index == kScratchpadBits) state.phase = Phase::Idle;
      return masterWrites1 && !bit;
    }
    case Phase::SendRom: {
      const bool bit = BitAt(device.rom.data(), state.index);
      if (++state.index == kRomBits) state.phase = Phase::Function;
      return masterWrites1 && !bit;
    }
    default:
      state.shift = static_cast<std::uint8_t>(state.shift >> 1 | (masterWrites1 ? 0x80 : 0));
      if (++state.bits == 8) {
        state.bits = 0;
        Received(device, state, state.shift);
      }
      return false;
  }
}

void DeviceBus::Received(BusDevice& device, State& state, std::uint8_t byte) {
  if (state.phase == Phase::Match) {
    state.matching = state.matching && byte == device.rom[static_cast<std::size_t>(state.index)];
    if (++state.index == 8) state.phase = state.matching ? Phase::Function : Phase::Idle;
    return;
  }
  if (state.phase == Phase::RomCommand) {
    device.commands.push_back(byte);
    state = State{byte == 0xF0   ? Phase::Search
                  : byte == 0x33 ? Phase::SendRom
                  : byte == 0x55 ? Phase::Match
                  : byte == 0xCC ? Phase::Function
                                 : Phase::Idle};
    return;
  }
  if (state.phase == Phase::Write) {
    // A DS18S20 takes TH and TL alone; the others a configuration byte too.
    const int bytes = device.rom[0] == 0x10 ? 2 : 3;
    const bool configuration = state.index == 2;
    if (!configuration || !device.ignoresConfiguration) {
      device.scratchpad[static_cast<std::size_t>(2 + state.index)] = byte;
    }
    if (++state.index < bytes) return;
    device.scratchpad[8] = ModelCrc8(device.scratchpad.data(), 8);
    ++device.scratchpadWrites;
    state = State{};
    return;
  }
  device.commands.push_back(byte);
  switch (byte) {
    case 0x44:
      ++device.conversions;
      state = State{Phase::Busy};
      state.busyLeft = device.busyReads;
      return;
    case 0xBE:
      ++device.scratchpadReads;
      state = State{Phase::Send};
      return;
    case 0x4E:
      state = State{Phase::Write};
      return;
    case 0x48:
      std::copy_n(device.scratchpad.begin() + 2, 3, device.eeprom.begin());
      ++device.copies;
      state = State{};
      return;
    case 0xB8:
      std::copy_n(device.eeprom.begin(), 3, device.scratchpad.begin() + 2);
      device.scratchpad[8] = ModelCrc8(device.scratchpad.data(), 8);
      state = State{};
      return;
    case 0xB4:
      state = State{Phase::Power};
      return;
    default:
      state = State{};
      return;
  }
}

bool DeviceBus::SearchSlot(const BusDevice& device, State& state, bool masterWrites1) {
  const bool bit = BitAt(device.rom.data(), state.index);
  switch (state.step++) {
    case 0:
      return masterWrites1 && !bit;
    case 1:
      return masterWrites1 && bit;
    default:
      state.step = 0;
      if (masterWrites1 != bit || ++state.index == kRomBits) state.phase = Phase::Idle;
      return false;
  }
}
