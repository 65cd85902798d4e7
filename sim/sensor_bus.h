#pragma once
// The devices on the simulator's 1-Wire line: which are there, under which
// ROM codes, what each measures and which model of its part each is. The line
// itself (the wired AND of their answers) is one_wire_bus.h's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bus_limits.h"
#include "sim/thermometer.h"

namespace sim {

// The most sensors --sensors makes: as many as a reader's search serves.
inline constexpr int kMaxSensors = kMaxBusDevices;
// The DS1825's and MAX31850's address pins AD3..AD0 give 0 to 15.
inline constexpr int kHighestAddress = 15;
// How much slower than the datasheet's longest a conversion may be made:
// far past any reader's wait, short of a test's patience.
inline constexpr double kLeastSlowness = 0.1;
inline constexpr double kMostSlowness = 100.0;

// A sensor as the command line and the control commands give it:
// CODE or CODE:CELSIUS.
struct SensorSetup {
  RomCode rom{};
  std::optional<double> celsius;
};

// What `model CODE WHAT` (or --model CODE=WHAT) makes of one sensor.
enum class Model {
  Max31850,  // the 0x3B device is a MAX31850, not a DS1825
  Clone,     // takes no configuration, stays at 12 bits
  Slow,      // each conversion takes slowness times the datasheet's longest
  Stuck,     // a conversion never ends
  Normal,    // the plain part of its family code again: none of the above
  Address,   // the DS1825's or MAX31850's address pins read address
};

struct ModelSetting {
  Model kind = Model::Normal;
  double slowness = 1.0;
  int address = 0;
};

// CODE: 16 hexadecimal digits taken as they are, or 14 with the CRC byte
// computed; either letter case; the family code first.
bool ParseRom(std::string_view text, RomCode& rom);
bool ParseSensorSetup(std::string_view text, SensorSetup& setup);

// count distinct codes of family 0x28, the first the one sensor's of a
// simulator started without --sensor or --sensors.
std::vector<RomCode> GeneratedRoms(int count);

struct SensorBus {
  std::vector<Thermometer> devices;
  bool corruptCrc = false;  // every device sends its scratchpad's CRC corrupted
  bool parasite = false;    // every device is powered from the bus
};

// Why part cannot measure celsius, naming the sensor by code; "" when it can.
std::string OutOfRange(const Part& part, const RomCode& rom, double celsius);

// Adds a device measuring celsius; false when the code is on the bus already.
bool AddSensor(SensorBus& bus, const RomCode& rom, double celsius);
// Takes the device off the bus; false when no device has that code.
bool RemoveSensor(SensorBus& bus, const RomCode& rom);
// The device with that code; null when none has it.
Thermometer* FindSensor(SensorBus& bus, const RomCode& rom);
// What the next conversion of every device measures.
void SetTemperature(SensorBus& bus, double celsius);
void SetCorruptCrc(SensorBus& bus, bool corrupt);
void SetParasite(SensorBus& bus, bool parasite);

// Gives the device the model; false with the reason in error when its part
// cannot be that (a MAX31850 of another family code, a clone of a part with
// no configuration, address pins on a part without them).
bool ApplyModel(Thermometer& device, const ModelSetting& model, std::string& error);
// A MAX31850's thermocouple fault; false with the reason for another part.
bool SetThermocoupleFault(Thermometer& device, ThermocoupleFault fault, std::string& error);
// A DS18S20's COUNT_PER_C; false with the reason for another part.
bool SetCountPerC(Thermometer& device, int countPerC, std::string& error);

// The earliest end of a running conversion.
std::optional<Clock::time_point> ConversionEnd(const SensorBus& bus);
// Ends the conversions whose time has come; each one's line in events.
void FinishConversions(SensorBus& bus, Clock::time_point now, std::vector<std::string>& events);

}  // namespace sim
