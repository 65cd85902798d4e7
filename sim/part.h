#pragma once
// The 1-Wire thermometers the simulator plays, one row a part, with what its
// datasheet gives: the scratchpad's layout, what it measures, how long a
// conversion takes, and how its registers hold a temperature. A ROM code's
// family byte picks the part; the MAX31850 shares 0x3B with the DS1825 and is
// a model given to such a device.
#include <array>
#include <chrono>
#include <cstdint>

namespace sim {

using Clock = std::chrono::steady_clock;

enum class Layout {
  // Bytes 1,0: a signed count of 1/16 °C; 2,3: TH, TL; 4: the configuration,
  // 0 R1 R0 1 1 1 1 1 (the DS1825's 0 R1 R0 1 AD3 AD2 AD1 AD0); 5 to 7 reserved.
  Ds18b20,
  // Bytes 1,0: a signed count of 1/2 °C (byte 1 the sign); 2,3: TH, TL; 4,5:
  // 0xFF; 6: COUNT_REMAIN; 7: COUNT_PER_C. No configuration.
  Ds18s20,
  // Bytes 1,0: the thermocouple, a signed count of 1/4 °C in bits 15 to 2 and
  // the fault in bit 0; 3,2: the cold junction, 1/16 °C in bits 15 to 4 and
  // open, short to GND, short to VDD in bits 0 to 2; 4: 1 1 1 1 AD3 AD2 AD1
  // AD0; 5 to 7: 0xFF. Its interface is read only: no TH, TL nor EEPROM.
  Max31850,
};

inline constexpr int kLeastResolutionBits = 9;
inline constexpr int kMostResolutionBits = 12;
inline constexpr int kResolutions = kMostResolutionBits - kLeastResolutionBits + 1;

struct Part {
  const char* name;  // "DS18B20"
  std::uint8_t family;
  Layout layout;
  // What it measures, in whole degrees; a conversion is limited to it.
  int lowestCelsius;
  int highestCelsius;
  bool resolution;   // R1 R0 of the configuration set 9 to 12 bits
  bool addressPins;  // the configuration's low nibble reads the pins AD3..AD0
  // tCONV maximum at 9 to 12 bits; a part without R1 R0 always takes the last.
  std::array<Clock::duration, kResolutions> conversion;
};

// The part a device of this family code is when no model says otherwise:
// the DS1825 for 0x3B; any code that is no thermometer answers as a DS18B20.
const Part& PlainPart(std::uint8_t family);
const Part& Max31850Part();
bool IsThermometerFamily(std::uint8_t family);

// The widest range any part measures (the MAX31850's thermocouple): what a
// temperature given on the command line or a control line may be at all.
inline constexpr int kLowestCelsius = -270;
inline constexpr int kHighestCelsius = 1768;

// Write Scratchpad's data bytes: TH, TL and the configuration on the
// DS18B20's layout, TH and TL on the DS18S20's; 0 where it has no such command.
int WrittenBytes(const Part& part);

// Bytes 1,0 of the scratchpad after a conversion, and the DS18S20's
// COUNT_REMAIN and COUNT_PER_C (bytes 6, 7) with them.
struct TemperatureRegister {
  std::uint16_t word = 0;
  std::uint8_t countRemain = 0;
  std::uint8_t countPerC = 0;
};

// What a conversion at celsius (limited to the part's range) stores: at
// resolutionBits on the DS18B20's layout (the bits below it 0); on the
// DS18S20's the half-degree register rounded as its datasheet's table and a
// COUNT_REMAIN that gives celsius to 1/16 °C through COUNT_PER_C
// (TEMPERATURE = TEMP_READ - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C);
// the MAX31850's thermocouple without a fault.
TemperatureRegister RegisterFor(const Part& part, double celsius, int resolutionBits,
                                std::uint8_t countPerC);
// A register planted as it is, past any range: word as bytes 1,0 and, on a
// DS18S20, the COUNT_REMAIN with which the formula gives its half degrees.
TemperatureRegister PlantedRegister(const Part& part, std::uint16_t word, std::uint8_t countPerC);
// The DS18S20's COUNT_REMAIN with which the formula gives sixteenths of a
// degree from the half-degree register; 0 for a COUNT_PER_C of 0.
std::uint8_t CountRemainFor(std::int16_t halfDegrees, int sixteenths, std::uint8_t countPerC);
// The MAX31850's cold-junction word, bytes 3,2, its fault flags clear.
std::uint16_t ColdJunctionWord(double celsius);
// The MAX31850's thermocouple word, bytes 1,0, its fault bit clear.
std::uint16_t ThermocoupleWord(double celsius);

// Bytes 1,0 (and COUNT_REMAIN) from power-on until the first conversion
// ends: 85 °C, or 0 on the MAX31850, which has no such value.
TemperatureRegister PowerOnRegister(const Part& part, std::uint8_t countPerC);

}  // namespace sim
