#include "sim/sensor_bus.h"

#include <algorithm>

#include "platform/hex_text.h"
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

auto Finder(const RomCode& rom) {
  return [&rom](const Thermometer& device) { return device.Rom() == rom; };
}

std::string Named(const Thermometer& device) {
  return device.RomName() + " is a " + device.GetPart().name;
}

}  // namespace

bool ParseRom(std::string_view text, RomCode& rom) {
  if (text.size() != kRomDigits && text.size() != kRomDigitsWithoutCrc) return false;
  RomCode parsed{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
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
    roms.push_back(MakeRom(kDs18b20Family, serial));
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

Thermometer* FindSensor(SensorBus& bus, const RomCode& rom) {
  const auto it = std::find_if(bus.devices.begin(), bus.devices.end(), Finder(rom));
  return it == bus.devices.end() ? nullptr : &*it;
}

std::string OutOfRange(const Part& part, const RomCode& rom, double celsius) {
  if (celsius >= part.lowestCelsius && celsius <= part.highestCelsius) return "";
  return RomText(rom) + " is a " + part.name + ", which measures " +
         std::to_string(part.lowestCelsius) + " to " + std::to_string(part.highestCelsius);
}

void SetTemperature(SensorBus& bus, double celsius) {
  for (Thermometer& device : bus.devices) device.SetTemperature(celsius);
}

void SetParasite(SensorBus& bus, bool parasite) {
  bus.parasite = parasite;
  for (Thermometer& device : bus.devices) device.SetParasite(parasite);
}

void SetCorruptCrc(SensorBus& bus, bool corrupt) {
  bus.corruptCrc = corrupt;
  for (Thermometer& device : bus.devices) device.SetCorruptCrc(corrupt);
}

bool ApplyModel(Thermometer& device, const ModelSetting& model, std::string& error) {
  const Part& part = device.GetPart();
  switch (model.kind) {
    case Model::Max31850:
      if (device.Rom()[0] != Max31850Part().family) {
        error = device.RomName() + " is no MAX31850: the MAX31850's family code is 0x3B";
        return false;
      }
      if (&part != &Max31850Part()) device.SetPart(Max31850Part());
      return true;
    case Model::Clone:
      if (!part.resolution) {
        error = Named(device) + ", which has no configuration to ignore";
        return false;
      }
      device.SetClone(true);
      return true;
    case Model::Slow:
      device.SetSlowness(model.slowness);
      return true;
    case Model::Stuck:
      device.SetStuck(true);
      return true;
    case Model::Normal:
      if (&part != &PlainPart(device.Rom()[0])) device.SetPart(PlainPart(device.Rom()[0]));
      device.SetClone(false);
      device.SetSlowness(1.0);
      device.SetStuck(false);
      return true;
    case Model::Address:
      if (!part.addressPins) {
        error = Named(device) + ", which has no address pins";
        return false;
      }
      device.SetAddress(model.address);
      return true;
  }
  return false;
}

bool SetThermocoupleFault(Thermometer& device, ThermocoupleFault fault, std::string& error) {
  if (device.GetPart().layout != Layout::Max31850) {
    error = Named(device) + ", which has no thermocouple (model " + device.RomName() +
            " max31850 makes a 0x3B device one)";
    return false;
  }
  device.SetThermocoupleFault(fault);
  return true;
}

bool SetCountPerC(Thermometer& device, int countPerC, std::string& error) {
  if (device.GetPart().layout != Layout::Ds18s20) {
    error = Named(device) + ", which has no COUNT_PER_C";
    return false;
  }
  device.SetCountPerC(static_cast<std::uint8_t>(countPerC));
  return true;
}

std::optional<Clock::time_point> ConversionEnd(const SensorBus& bus) {
  std::optional<Clock::time_point> first;
  for (const Thermometer& device : bus.devices) {
    const std::optional<Clock::time_point> end = device.ConversionEnd();
    if (end && (!first || *end < *first)) first = end;
  }
  return first;
}

void FinishConversions(SensorBus& bus, Clock::time_point now, std::vector<std::string>& events) {
  for (Thermometer& device : bus.devices) {
    std::string event;
    if (!device.FinishConversion(now, event)) continue;
    events.push_back(bus.devices.size() == 1 ? event : device.RomName() + ' ' + event);
  }
}

}  // namespace sim
