#pragma once
// The devices on the simulator's 1-Wire line: which are there, under which
// ROM codes, and what each measures. The line itself (the wired AND of their
// answers) is one_wire_bus.h's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bus_limits.h"
#include "sim/ds18b20.h"

namespace sim {

// The most sensors --sensors makes: as many as a reader's search serves.
inline constexpr int kMaxSensors = kMaxBusDevices;

// A sensor as the command line and the control commands give it:
// CODE or CODE:CELSIUS.
struct SensorSetup {
  RomCode rom{};
  std::optional<double> celsius;
};

// CODE: 16 hexadecimal digits taken as they are, or 14 with the CRC byte
// computed; either letter case; the family code first.
bool ParseRom(std::string_view text, RomCode& rom);
bool ParseSensorSetup(std::string_view text, SensorSetup& setup);

// count distinct codes of family 0x28, the first the one sensor's of a
// simulator started without --sensor or --sensors.
std::vector<RomCode> GeneratedRoms(int count);

struct SensorBus {
  std::vector<Ds18b20> devices;
  bool corruptCrc = false;  // every device sends its scratchpad's CRC corrupted
  bool parasite = false;    // every device is powered from the bus
};

// Adds a device measuring celsius; false when the code is on the bus already.
bool AddSensor(SensorBus& bus, const RomCode& rom, double celsius);
// Takes the device off the bus; false when no device has that code.
bool RemoveSensor(SensorBus& bus, const RomCode& rom);
// What the next conversion of one device, or of every device, measures.
bool SetTemperature(SensorBus& bus, const RomCode& rom, double celsius);
void SetTemperature(SensorBus& bus, double celsius);
void SetCorruptCrc(SensorBus& bus, bool corrupt);
void SetParasite(SensorBus& bus, bool parasite);

// The earliest end of a running conversion.
std::optional<Clock::time_point> ConversionEnd(const SensorBus& bus);
// Ends the conversions whose time has come; each one's line in events.
void FinishConversions(SensorBus& bus, Clock::time_point now, std::vector<std::string>& events);

}  // namespace sim
