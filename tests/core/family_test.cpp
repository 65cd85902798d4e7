// The thermometer families: each scratchpad layout decoded as its datasheet
// gives it, and every value that is no measurement refused.
#include "measure/family.h"

#include <gtest/gtest.h>

#include "measure/crc8.h"
#include "support/case_name.h"

namespace {

// Bytes 0 to 7 as given, byte 8 their CRC.
Scratchpad Pad(std::initializer_list<std::uint8_t> bytes) {
  Scratchpad pad{};
  std::copy(bytes.begin(), bytes.end(), pad.begin());
  pad[8] = static_cast<std::uint8_t>(OneWireCrc8(pad.data(), 8));
  return pad;
}

Scratchpad Ds18b20(std::uint16_t raw, std::uint8_t configuration = 0x7F) {
  return Pad({static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8), 0x4B, 0x46,
              configuration, 0xFF, 0x0C, 0x10});
}

Scratchpad Ds18s20(std::uint16_t half, std::uint8_t countRemain, std::uint8_t countPerC = 0x10) {
  return Pad({static_cast<std::uint8_t>(half), static_cast<std::uint8_t>(half >> 8), 0x4B, 0x46,
              0xFF, 0xFF, countRemain, countPerC});
}

// A MAX31850: the thermocouple word, the cold junction word (its fault
// flags in the low bits), the configuration with bit 7 set.
Scratchpad Max31850(std::uint16_t thermocouple, std::uint16_t coldJunction) {
  return Pad({static_cast<std::uint8_t>(thermocouple), static_cast<std::uint8_t>(thermocouple >> 8),
              static_cast<std::uint8_t>(coldJunction), static_cast<std::uint8_t>(coldJunction >> 8),
              0xF0, 0xFF, 0xFF, 0xFF});
}

struct DecodeCase {
  const char* what;
  std::uint8_t family;
  Scratchpad pad;
  const char* part;
  Flaw flaw;
  int sixteenths;
  int bits;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

constexpr int Sixteenths(double celsius) { return static_cast<int>(celsius * 16); }

}  // namespace

class FamilyDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(FamilyDecodeTest, GivesTheTemperatureOrWhyNot) {
  const DecodeCase& c = GetParam();
  const ThermometerFamily* family = FamilyOfScratchpad(c.family, c.pad);
  ASSERT_NE(family, nullptr);
  EXPECT_STREQ(family->part, c.part);
  const Decoded decoded = DecodeScratchpad(*family, c.pad);
  EXPECT_EQ(decoded.flaw, c.flaw);
  if (c.flaw == Flaw::None) {
    EXPECT_EQ(decoded.sixteenths, c.sixteenths);
  }
  EXPECT_EQ(decoded.resolutionBits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Datasheets, FamilyDecodeTest,
    testing::Values(
        // The DS18B20's table of temperature registers.
        DecodeCase{"DS18B20 +125", 0x28, Ds18b20(0x07D0), "DS18B20", Flaw::None, Sixteenths(125), 12},
        DecodeCase{"DS18B20 +25.0625", 0x28, Ds18b20(0x0191), "DS18B20", Flaw::None, 401, 12},
        DecodeCase{"DS18B20 -10.125", 0x28, Ds18b20(0xFF5E), "DS18B20", Flaw::None, -162, 12},
        DecodeCase{"DS18B20 -55", 0x28, Ds18b20(0xFC90), "DS18B20", Flaw::None, Sixteenths(-55), 12},
        // At 9 bits the three lowest bits are undefined: masked, no reason to fail.
        DecodeCase{"DS18B20 9 bits", 0x28, Ds18b20(0x0197, 0x1F), "DS18B20", Flaw::None, 0x0190, 9},
        DecodeCase{"DS18B20 11 bits", 0x28, Ds18b20(0xFF5F, 0x5F), "DS18B20", Flaw::None, -162, 11},
        DecodeCase{"DS18B20 register 7FFF", 0x28, Ds18b20(0x7FFF), "DS18B20", Flaw::OutOfRange, 0, 12},
        DecodeCase{"DS18B20 just above its range", 0x28, Ds18b20(0x07D1), "DS18B20", Flaw::OutOfRange, 0, 12},
        DecodeCase{"DS18B20 just below its range", 0x28, Ds18b20(0xFC8F), "DS18B20", Flaw::OutOfRange, 0, 12},
        // A GX20MH01 sets bit 7 for its 13- and 14-bit modes.
        DecodeCase{"GX20MH01 wide mode", 0x28, Ds18b20(0x0191, 0x9F), "DS18B20", Flaw::Unsupported, 0, 0},
        DecodeCase{"DS1822", 0x22, Ds18b20(0x0191), "DS1822", Flaw::None, 401, 12},
        DecodeCase{"DS28EA00 +85", 0x42, Ds18b20(0x0550), "DS28EA00", Flaw::None, Sixteenths(85), 12},
        DecodeCase{"DS28EA00 past +85", 0x42, Ds18b20(0x0560), "DS28EA00", Flaw::OutOfRange, 0, 12},
        DecodeCase{"DS28EA00 -40", 0x42, Ds18b20(0xFD80), "DS28EA00", Flaw::None, Sixteenths(-40), 12},
        // Its address pins in the configuration's low nibble.
        DecodeCase{"DS1825 at address 5", 0x3B, Ds18b20(0xFE6F, 0x75), "DS1825", Flaw::None, -401, 12},
        DecodeCase{"DS1825 10 bits", 0x3B, Ds18b20(0x0191, 0x35), "DS1825", Flaw::None, 0x0190, 10},
        // The DS18S20's table, with COUNT_REMAIN for 1/16 °C.
        DecodeCase{"DS18S20 +85", 0x10, Ds18s20(0x00AA, 0x0C), "DS18S20", Flaw::None, Sixteenths(85), 0},
        DecodeCase{"DS18S20 +25", 0x10, Ds18s20(0x0032, 0x0C), "DS18S20", Flaw::None, Sixteenths(25), 0},
        DecodeCase{"DS18S20 +25.0625", 0x10, Ds18s20(0x0032, 0x0B), "DS18S20", Flaw::None, 401, 0},
        DecodeCase{"DS18S20 -0.5", 0x10, Ds18s20(0xFFFF, 0x04), "DS18S20", Flaw::None, -8, 0},
        DecodeCase{"DS18S20 -10.125", 0x10, Ds18s20(0xFFEC, 0x0E), "DS18S20", Flaw::None, -162, 0},
        DecodeCase{"DS18S20 -55", 0x10, Ds18s20(0xFF92, 0x0C), "DS18S20", Flaw::None, Sixteenths(-55), 0},
        DecodeCase{"DS18S20 COUNT_PER_C 0", 0x10, Ds18s20(0x0032, 0x0C, 0), "DS18S20", Flaw::NoCountPerC, 0, 0},
        // The MAX31850: 1/4 °C in bits 15 to 2, the fault in bit 0.
        DecodeCase{"MAX31850 +1600", 0x3B, Max31850(0x6400, 0x1900), "MAX31850", Flaw::None, Sixteenths(1600), 0},
        DecodeCase{"MAX31850 +25.25", 0x3B, Max31850(0x0194, 0x1900), "MAX31850", Flaw::None, 404, 0},
        DecodeCase{"MAX31850 -0.25", 0x3B, Max31850(0xFFFC, 0x1900), "MAX31850", Flaw::None, -4, 0},
        DecodeCase{"MAX31850 -250", 0x3B, Max31850(0xF060, 0x1900), "MAX31850", Flaw::None, Sixteenths(-250), 0},
        DecodeCase{"MAX31850 open", 0x3B, Max31850(0x0001, 0x1901), "MAX31850", Flaw::Open, 0, 0},
        DecodeCase{"MAX31850 short to GND", 0x3B, Max31850(0x0001, 0x1902), "MAX31850", Flaw::ShortToGround, 0, 0},
        DecodeCase{"MAX31850 short to VDD", 0x3B, Max31850(0x0001, 0x1904), "MAX31850", Flaw::ShortToSupply, 0, 0}),
    CaseName<DecodeCase>);

TEST(FamilyTest, EveryThermometerCodeHasItsRowAndNoOtherDeviceHasOne) {
  EXPECT_STREQ(FamilyPartName(0x28), "DS18B20");
  EXPECT_STREQ(FamilyPartName(0x22), "DS1822");
  EXPECT_STREQ(FamilyPartName(0x42), "DS28EA00");
  EXPECT_STREQ(FamilyPartName(0x3B), "DS1825");
  EXPECT_STREQ(FamilyPartName(0x10), "DS18S20");
  for (const int other : {0x01, 0x26, 0x29, 0x3A, 0x81}) {
    EXPECT_EQ(FamilyOfCode(static_cast<std::uint8_t>(other)), nullptr) << other;
    EXPECT_STREQ(FamilyPartName(static_cast<std::uint8_t>(other)), "") << other;
  }
}

TEST(FamilyTest, ConversionBoundsAndPowerOnValues) {
  const ThermometerFamily& ds18b20 = *FamilyOfCode(0x28);
  EXPECT_EQ(FamilyConversionMs(ds18b20, 9), 94);
  EXPECT_EQ(FamilyConversionMs(ds18b20, 12), 750);
  // No resolution register: always the whole conversion.
  const ThermometerFamily& ds18s20 = *FamilyOfCode(0x10);
  EXPECT_FALSE(ds18s20.hasResolution);
  EXPECT_EQ(FamilyConversionMs(ds18s20, 9), 750);
  EXPECT_EQ(ds18s20.powerOnSixteenths, Sixteenths(85));
  const ThermometerFamily& max31850 = *FamilyOfScratchpad(0x3B, Max31850(0, 0));
  EXPECT_FALSE(max31850.hasPowerOnValue);
  EXPECT_FALSE(max31850.hasResolution);
  EXPECT_EQ(FamilyConversionMs(max31850, 12), 100);
}

TEST(FamilyTest, AScratchpadWithoutItsCodeIsADs18s20OnlyByItsShape) {
  struct Case {
    const char* what;
    Scratchpad pad;
    const char* part;
  };
  const Case cases[] = {
      {"DS18S20 +25", Ds18s20(0x0032, 0x0C), "DS18S20"},
      {"DS18S20 -0.5", Ds18s20(0xFFFF, 0x04), "DS18S20"},
      {"DS18B20 +25.0625", Ds18b20(0x0191), "DS18B20"},
      {"DS18B20 near zero", Ds18b20(0x0001), "DS18B20"},
      // A clone in a wide mode has bit 7 set, but its resolution bits too.
      {"GX20MH01 13 bits", Ds18b20(0x0010, 0x9F), "DS18B20"},
      {"GX20MH01 14 bits", Ds18b20(0x0010, 0xBF), "DS18B20"},
      {"a sign byte that does not match", Ds18s20(0x0132, 0x0C), "DS18B20"},
      {"COUNT_REMAIN past COUNT_PER_C", Ds18s20(0x0032, 0x11), "DS18B20"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FamilyOfUnnamedScratchpad(c.pad).part, c.part) << c.what;
}

TEST(FamilyTest, TheConfigurationSetsTheResolution) {
  for (int bits = 9; bits <= 12; ++bits) {
    EXPECT_EQ(ResolutionOfConfiguration(ConfigurationFor(bits)), bits);
  }
  EXPECT_EQ(ConfigurationFor(9), 0x1F);
  EXPECT_EQ(ConfigurationFor(12), 0x7F);
}
