#include "sim/sensor_bus.h"

#include <algorithm>

#include "sim/control.h"

namespace sim {
namespace {

// The one sensor's serial number; further generated ones step through the
// 48-bit space with an odd stride, so their codes differ in many bits.
constexpr std::uint64_t kFirstSerial = 0x00015A6B7C8DULL;
constexpr std::uint64_t kSerialStride = 0x9E3779B97F4BULL;
constexpr std::uint64_t kSerialMask = 0xFFFFFFFFFFFFULL;
constexpr int kRomDigits = 16;
constexpr int kRomDigitsWithoutCrc = 14;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

auto Finder(const RomCode& rom) {
  return [&rom](const Ds18b20& device) { return device.Rom() == rom; };
}

}  // namespace

bool ParseRom(std::string_view text, RomCode& rom) {
  if (text.size() != kRomDigits && text.size() != kRomDigitsWithoutCrc) return false;
  RomCode parsed{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    parsed[i / 2] = static_cast<std::uint8_t>(parsed[i / 2] << 4 | digit);
  }
  if (text.size() == kRomDigitsWithoutCrc) parsed[7] = Crc8(parsed.data(), 7);
  rom = parsed;
  return true;
}

bool ParseSensorSetup(std::string_view text, SensorSetup& setup) {
  const std::size_t colon = text.find(':');
  SensorSetup parsed;
  if (!ParseRom(text.substr(0, colon), parsed.rom)) return false;
  if (colon != std::string_view::npos) {
    double celsius = 0.0;
    if (!ParseCelsius(text.substr(colon + 1), celsius)) return false;
    parsed.celsius = celsius;
  }
  setup = parsed;
  return true;
}

std::vector<RomCode> GeneratedRoms(int count) {
  std::vector<RomCode> roms;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t serial = (kFirstSerial + kSerialStride * static_cast<std::uint64_t>(i)) & kSerialMask;
    roms.push_back(MakeRom(kFamilyCode, serial));
  }
  return roms;
}

bool AddSensor(SensorBus& bus, const RomCode& rom, double celsius) {
  if (std::any_of(bus.devices.begin(), bus.devices.end(), Finder(rom))) return false;
  bus.devices.emplace_back(rom);
  bus.devices.back().SetTemperature(celsius);
  bus.devices.back().SetCorruptCrc(bus.corruptCrc);
  bus.devices.back().SetParasite(bus.parasite);
  return true;
}

bool RemoveSensor(SensorBus& bus, const RomCode& rom) {
  const auto it = std::find_if(bus.devices.begin(), bus.devices.end(), Finder(rom));
  if (it == bus.devices.end()) return false;
  bus.devices.erase(it);
  return true;
}

bool SetTemperature(SensorBus& bus, const RomCode& rom, double celsius) {
  const auto it = std::find_if(bus.devices.begin(), bus.devices.end(), Finder(rom));
  if (it == bus.devices.end()) return false;
  it->SetTemperature(celsius);
  return true;
}

void SetTemperature(SensorBus& bus, double celsius) {
  for (Ds18b20& device : bus.devices) device.SetTemperature(celsius);
}

void SetParasite(SensorBus& bus, bool parasite) {
  bus.parasite = parasite;
  for (Ds18b20& device : bus.devices) device.SetParasite(parasite);
}

void SetCorruptCrc(SensorBus& bus, bool corrupt) {
  bus.corruptCrc = corrupt;
  for (Ds18b20& device : bus.devices) device.SetCorruptCrc(corrupt);
}

std::optional<Clock::time_point> ConversionEnd(const SensorBus& bus) {
  std::optional<Clock::time_point> first;
  for (const Ds18b20& device : bus.devices) {
    const std::optional<Clock::time_point> end = device.ConversionEnd();
    if (end && (!first || *end < *first)) first = end;
  }
  return first;
}

void FinishConversions(SensorBus& bus, Clock::time_point now, std::vector<std::string>& events) {
  for (Ds18b20& device : bus.devices) {
    std::string event;
    if (!device.FinishConversion(now, event)) continue;
    events.push_back(bus.devices.size() == 1 ? event : device.RomName() + ' ' + event);
  }
}

}  // namespace sim
