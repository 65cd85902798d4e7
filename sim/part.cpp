#include "sim/part.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr int kSixteenthsPerDegree = 16;
constexpr int kHalvesPerDegree = 2;
constexpr int kSixteenthsPerHalf = kSixteenthsPerDegree / kHalvesPerDegree;
// The DS18S20's formula subtracts a quarter degree.
constexpr int kQuarterInSixteenths = kSixteenthsPerDegree / 4;
constexpr int kQuartersPerDegree = 4;

// 85 °C, the DS18B20's and DS18S20's register until the first conversion.
constexpr int kPowerOnCelsius = 85;

// tCONV maximum at 9 to 12 bits.
constexpr std::array<Clock::duration, kResolutions> kDs18b20Conversion{93750us, 187500us,
                                                                       375000us, 750000us};
constexpr std::array<Clock::duration, kResolutions> kDs18s20Conversion{750ms, 750ms, 750ms, 750ms};
constexpr std::array<Clock::duration, kResolutions> kMax31850Conversion{100ms, 100ms, 100ms,
                                                                        100ms};

// The register words' widths: the MAX31850's thermocouple a signed 14-bit
// count in bits 15 to 2, its cold junction a signed 12-bit count in bits 15 to 4.
constexpr int kThermocoupleShift = 2;
constexpr long kThermocoupleLeast = -(1L << 13);
constexpr long kThermocoupleMost = (1L << 13) - 1;
constexpr int kColdJunctionShift = 4;
constexpr long kColdJunctionLeast = -(1L << 11);
constexpr long kColdJunctionMost = (1L << 11) - 1;

constexpr Part kParts[] = {
    {"DS18B20", 0x28, Layout::Ds18b20, -55, 125, true, false, kDs18b20Conversion},
    {"DS1822", 0x22, Layout::Ds18b20, -55, 125, true, false, kDs18b20Conversion},
    {"DS28EA00", 0x42, Layout::Ds18b20, -40, 85, true, false, kDs18b20Conversion},
    {"DS1825", 0x3B, Layout::Ds18b20, -55, 125, true, true, kDs18b20Conversion},
    // The DS1820 shares the code and everything the bus sees.
    {"DS18S20", 0x10, Layout::Ds18s20, -55, 125, false, false, kDs18s20Conversion},
    // Readings from -270 to +1768 °C, as far as the thermocouple's type goes.
    {"MAX31850", 0x3B, Layout::Max31850, kLowestCelsius, kHighestCelsius, false, true,
     kMax31850Conversion},
};
constexpr const Part& kDs18b20 = kParts[0];
constexpr const Part& kMax31850 = kParts[5];

int FloorDiv(int value, int by) {
  const int quotient = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

double Clamped(const Part& part, double celsius) {
  return std::clamp(celsius, static_cast<double>(part.lowestCelsius),
                    static_cast<double>(part.highestCelsius));
}

long Limited(const Part& part, double celsius, int perDegree) {
  return std::lround(Clamped(part, celsius) * perDegree);
}

std::uint16_t Word(long value) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(value)); }

}  // namespace

const Part& PlainPart(std::uint8_t family) {
  // The first row of a code is its plain part: the DS1825 before the MAX31850.
  for (const Part& part : kParts) {
    if (part.family == family) return part;
  }
  return kDs18b20;
}

const Part& Max31850Part() { return kMax31850; }

bool IsThermometerFamily(std::uint8_t family) {
  return std::any_of(std::begin(kParts), std::end(kParts),
                     [family](const Part& part) { return part.family == family; });
}

int WrittenBytes(const Part& part) {
  switch (part.layout) {
    case Layout::Ds18b20:
      return 3;
    case Layout::Ds18s20:
      return 2;
    case Layout::Max31850:
      return 0;
  }
  return 0;
}

std::uint8_t CountRemainFor(std::int16_t halfDegrees, int sixteenths, std::uint8_t countPerC) {
  // TEMP_READ: the register with its half-degree bit cut off, in whole degrees.
  const int wholeDegrees = FloorDiv(halfDegrees, kHalvesPerDegree);
  // The formula solved for COUNT_REMAIN / COUNT_PER_C, in sixteenths: 0 to 16.
  const int remain = std::clamp(
      wholeDegrees * kSixteenthsPerDegree - kQuarterInSixteenths + kSixteenthsPerDegree - sixteenths,
      0, kSixteenthsPerDegree);
  return static_cast<std::uint8_t>((countPerC * remain + kSixteenthsPerDegree / 2) /
                                   kSixteenthsPerDegree);
}

std::uint16_t ThermocoupleWord(double celsius) {
  const long quarters =
      std::clamp(std::lround(celsius * kQuartersPerDegree), kThermocoupleLeast, kThermocoupleMost);
  return Word(quarters * (1L << kThermocoupleShift));
}

std::uint16_t ColdJunctionWord(double celsius) {
  const long sixteenths = std::clamp(std::lround(celsius * kSixteenthsPerDegree),
                                     kColdJunctionLeast, kColdJunctionMost);
  return Word(sixteenths * (1L << kColdJunctionShift));
}

TemperatureRegister RegisterFor(const Part& part, double celsius, int resolutionBits,
                                std::uint8_t countPerC) {
  switch (part.layout) {
    case Layout::Ds18b20: {
      const long raw = Limited(part, celsius, kSixteenthsPerDegree);
      // Lower resolutions leave their lowest bits at 0.
      const int unused =
          kMostResolutionBits - std::clamp(resolutionBits, kLeastResolutionBits, kMostResolutionBits);
      return {static_cast<std::uint16_t>(Word(raw) & ~((1U << unused) - 1)), 0, 0};
    }
    case Layout::Ds18s20: {
      const auto sixteenths = static_cast<int>(Limited(part, celsius, kSixteenthsPerDegree));
      // To the nearest half degree, a quarter rounding up: 0x0032 at 25 °C,
      // 0xFFFF at -0.5 °C, 0xFF92 at -55 °C.
      const auto halves =
          static_cast<std::int16_t>(FloorDiv(sixteenths + kSixteenthsPerHalf / 2, kSixteenthsPerHalf));
      return {Word(halves), CountRemainFor(halves, sixteenths, countPerC), countPerC};
    }
    case Layout::Max31850:
      return {ThermocoupleWord(Clamped(part, celsius)), 0, 0};
  }
  return {};
}

TemperatureRegister PlantedRegister(const Part& part, std::uint16_t word, std::uint8_t countPerC) {
  if (part.layout != Layout::Ds18s20) return {word, 0, 0};
  const auto halves = static_cast<std::int16_t>(word);
  return {word, CountRemainFor(halves, halves * kSixteenthsPerHalf, countPerC), countPerC};
}

TemperatureRegister PowerOnRegister(const Part& part, std::uint8_t countPerC) {
  if (part.layout == Layout::Max31850) return {};
  return RegisterFor(part, kPowerOnCelsius, kMostResolutionBits, countPerC);
}

}  // namespace sim
