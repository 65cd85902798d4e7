// The simulator's thermometer families and the models of them that people
// own, driven directly with a clock the test moves: each part's scratchpad at
// the temperatures of its datasheet's table, its Write Scratchpad, its
// conversion time and power-on contents; the MAX31850's faults; clones,
// slow and stuck conversions, supply drop-outs and planted registers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/part.h"
#include "sim/sensor_bus.h"
#include "sim_model_bus.h"

namespace {

using namespace std::chrono_literals;
using sim::Clock;
using sim_test::CrcValid;
using sim_test::ModelBus;

using Bytes8 = std::array<std::uint8_t, 8>;

enum class Kind { Ds18b20, Ds1822, Ds28ea00, Ds1825, Ds18s20, Max31850 };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Ds18b20:
      return "DS18B20";
    case Kind::Ds1822:
      return "DS1822";
    case Kind::Ds28ea00:
      return "DS28EA00";
    case Kind::Ds1825:
      return "DS1825";
    case Kind::Ds18s20:
      return "DS18S20";
    case Kind::Max31850:
      return "MAX31850";
  }
  return "?";
}

std::uint8_t FamilyOf(Kind kind) {
  switch (kind) {
    case Kind::Ds18b20:
      return 0x28;
    case Kind::Ds1822:
      return 0x22;
    case Kind::Ds28ea00:
      return 0x42;
    case Kind::Ds18s20:
      return 0x10;
    default:
      return 0x3B;
  }
}

// A device of the part, made as a user makes it: its family code, and the
// MAX31850 by its model.
ModelBus BusOf(Kind kind) {
  ModelBus bus(sim::MakeRom(FamilyOf(kind), sim_test::kSerial));
  if (kind == Kind::Max31850) {
    std::string error;
    EXPECT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Max31850, 1.0, 0}, error)) << error;
  }
  EXPECT_STREQ(bus.device.GetPart().name, NameOf(kind));
  return bus;
}

std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }

Bytes8 First8(const std::vector<std::uint8_t>& scratchpad) {
  Bytes8 bytes{};
  std::copy(scratchpad.begin(), scratchpad.begin() + 8, bytes.begin());
  return bytes;
}

std::string Hex(const Bytes8& bytes) {
  std::string text;
  char byte[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    text += byte;
  }
  return text;
}

// The DS18S20 datasheet's formula, in 1/16 °C:
// TEMPERATURE = TEMP_READ - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C.
int Ds18s20Sixteenths(const std::vector<std::uint8_t>& scratchpad) {
  const auto reg = static_cast<std::int16_t>(scratchpad[0] | scratchpad[1] << 8);
  const int tempRead = (reg & ~1) / 2;  // the half-degree bit cut off
  const int remain = scratchpad[6];
  const int perC = scratchpad[7];
  return tempRead * 16 - 4 + (perC - remain) * 16 / perC;
}

struct ScratchpadCase {
  Kind kind;
  double celsius;
  Bytes8 bytes;  // 0 to 7 after a conversion at celsius
};

std::ostream& operator<<(std::ostream& out, const ScratchpadCase& c) {
  return out << NameOf(c.kind) << " at " << c.celsius;
}

class ScratchpadTest : public testing::TestWithParam<ScratchpadCase> {};

TEST_P(ScratchpadTest, HoldsTheTemperatureAsTheDatasheetsTableGivesIt) {
  const ScratchpadCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  bus.Convert(c.celsius, 1s);
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(Hex(First8(scratchpad)), Hex(c.bytes));
  EXPECT_TRUE(CrcValid(scratchpad));
  if (c.kind == Kind::Ds18s20) {
    EXPECT_EQ(Ds18s20Sixteenths(scratchpad), static_cast<int>(c.celsius * 16))
        << "the formula gives the measured temperature";
  }
}

// Bytes 2 to 7 as shipped: TH 75, TL 70, 12 bits.
INSTANTIATE_TEST_SUITE_P(
    Families, ScratchpadTest,
    testing::Values(
        ScratchpadCase{Kind::Ds18b20, 125, {0xD0, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18b20, 25.0625, {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18b20, -0.5, {0xF8, 0xFF, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18b20, -10.125, {0x5E, 0xFF, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18b20, -55, {0x90, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds1822, -25.0625, {0x6F, 0xFE, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds1822, 10.125, {0xA2, 0x00, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds28ea00, 85, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds28ea00, -40, {0x80, 0xFD, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        // The DS1825's configuration: 0 R1 R0 1 and its address pins, 0.
        ScratchpadCase{Kind::Ds1825, 0.5, {0x08, 0x00, 0x4B, 0x46, 0x70, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds1825, -10.125, {0x5E, 0xFF, 0x4B, 0x46, 0x70, 0xFF, 0x0C, 0x10}},
        // Half degrees in bytes 1,0, byte 1 the sign; COUNT_REMAIN makes the rest.
        ScratchpadCase{Kind::Ds18s20, 85, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18s20, 25, {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18s20, 25.0625, {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0B, 0x10}},
        ScratchpadCase{Kind::Ds18s20, 0.75, {0x02, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x10, 0x10}},
        ScratchpadCase{Kind::Ds18s20, 0, {0x00, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18s20, -0.5, {0xFF, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x04, 0x10}},
        ScratchpadCase{Kind::Ds18s20, -10.125, {0xEC, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0E, 0x10}},
        ScratchpadCase{Kind::Ds18s20, -25, {0xCE, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        ScratchpadCase{Kind::Ds18s20, -55, {0x92, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
        // A quarter degree in bits 15 to 2; the cold junction 25 °C; 1111 AD3..AD0.
        ScratchpadCase{Kind::Max31850, 1600, {0x00, 0x64, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, 1000, {0x80, 0x3E, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, 100.75, {0x4C, 0x06, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, 25, {0x90, 0x01, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, -0.25, {0xFC, 0xFF, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, -1, {0xF0, 0xFF, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        ScratchpadCase{Kind::Max31850, -250, {0x60, 0xF0, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}}));

// Every 1/16 °C the part measures: the register the nearest half degree with
// its sign in byte 1, and the formula back at the temperature exactly.
TEST(Ds18s20Register, TheFormulaGivesEverySixteenthBack) {
  const sim::Part& part = sim::PlainPart(0x10);
  for (int sixteenths = -55 * 16; sixteenths <= 125 * 16; ++sixteenths) {
    const sim::TemperatureRegister reg = sim::RegisterFor(part, sixteenths / 16.0, 12, 0x10);
    const auto halves = static_cast<std::int16_t>(reg.word);
    ASSERT_EQ(reg.word >> 8, halves < 0 ? 0xFF : 0x00) << sixteenths;
    ASSERT_LE(std::abs(halves * 8 - sixteenths), 4) << sixteenths;
    ASSERT_LE(reg.countRemain, reg.countPerC) << sixteenths;
    const std::vector<std::uint8_t> pad = {Low(reg.word), High(reg.word), 0, 0, 0xFF, 0xFF,
                                           reg.countRemain, reg.countPerC};
    ASSERT_EQ(Ds18s20Sixteenths(pad), sixteenths);
  }
}

struct PowerOnCase {
  Kind kind;
  Bytes8 bytes;
};

std::ostream& operator<<(std::ostream& out, const PowerOnCase& c) { return out << NameOf(c.kind); }

class PowerOnTest : public testing::TestWithParam<PowerOnCase> {};

TEST_P(PowerOnTest, HoldsItsPowerOnValueUntilTheFirstConversionEnds) {
  ModelBus bus = BusOf(GetParam().kind);
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(Hex(First8(scratchpad)), Hex(GetParam().bytes));
  EXPECT_TRUE(CrcValid(scratchpad));
}

INSTANTIATE_TEST_SUITE_P(
    Families, PowerOnTest,
    testing::Values(PowerOnCase{Kind::Ds18b20, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
                    PowerOnCase{Kind::Ds1822, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
                    PowerOnCase{Kind::Ds28ea00, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
                    PowerOnCase{Kind::Ds1825, {0x50, 0x05, 0x4B, 0x46, 0x70, 0xFF, 0x0C, 0x10}},
                    PowerOnCase{Kind::Ds18s20, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
                    // No 85 °C: it reads 0 until its first conversion.
                    PowerOnCase{Kind::Max31850, {0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}}));

struct WriteCase {
  Kind kind;
  int taken;  // data bytes Write Scratchpad takes before the part waits for a reset
  std::array<std::uint8_t, 3> registers;  // bytes 2 to 4 after writing 11 22 1F
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << NameOf(c.kind); }

class WriteScratchpadTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteScratchpadTest, TakesItsPartsBytesAndThenWaitsForAReset) {
  const WriteCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  bus.Command(0x4E);
  const std::uint8_t written[] = {0x11, 0x22, 0x1F};
  for (int i = 0; i < c.taken; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      bus.Bit(((written[i] >> bit) & 1) != 0);
      ASSERT_NE(bus.event.rfind("write", 0), std::string::npos) << "byte " << i << ": " << bus.event;
    }
  }
  bus.Bit(true);
  EXPECT_EQ(bus.event, "idle") << "no more data bytes";
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(scratchpad[2], c.registers[0]);
  EXPECT_EQ(scratchpad[3], c.registers[1]);
  EXPECT_EQ(scratchpad[4], c.registers[2]);
  EXPECT_TRUE(CrcValid(scratchpad));
}

INSTANTIATE_TEST_SUITE_P(
    Families, WriteScratchpadTest,
    testing::Values(WriteCase{Kind::Ds18b20, 3, {0x11, 0x22, 0x1F}},
                    WriteCase{Kind::Ds28ea00, 3, {0x11, 0x22, 0x1F}},
                    WriteCase{Kind::Ds1825, 3, {0x11, 0x22, 0x10}},
                    WriteCase{Kind::Ds18s20, 2, {0x11, 0x22, 0xFF}},
                    // Read only: the command is unknown to it; nothing is taken.
                    WriteCase{Kind::Max31850, 0, {0x00, 0x00, 0xF0}}));

struct ConversionCase {
  Kind kind;
  std::optional<std::uint8_t> config;  // written before, where the part has one
  double slowness;
  Clock::duration time;
};

std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
  return out << NameOf(c.kind) << " slow " << c.slowness;
}

class ConversionTimeTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTimeTest, ReadsBusyUntilItsTimeAndStoresAtIt) {
  const ConversionCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  if (c.config) bus.WriteScratchpad(0x4B, 0x46, *c.config);
  std::string error;
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Slow, c.slowness, 0}, error)) << error;
  bus.device.SetTemperature(20);
  bus.Command(0x44);
  const Clock::time_point start = bus.now;
  bus.now = start + c.time - 1us;
  EXPECT_FALSE(bus.Bit(true)) << "busy";
  std::string ended;
  EXPECT_FALSE(bus.device.FinishConversion(bus.now, ended));
  bus.now = start + c.time;
  EXPECT_TRUE(bus.Bit(true)) << "done";
  EXPECT_TRUE(bus.device.FinishConversion(bus.now, ended));
  EXPECT_EQ(ended.rfind("conversion end 20.", 0), 0U) << ended;
}

INSTANTIATE_TEST_SUITE_P(
    Families, ConversionTimeTest,
    testing::Values(ConversionCase{Kind::Ds18b20, 0x1F, 1.0, 93750us},
                    ConversionCase{Kind::Ds18b20, 0x7F, 1.0, 750ms},
                    ConversionCase{Kind::Ds1822, 0x3F, 1.0, 187500us},
                    ConversionCase{Kind::Ds28ea00, 0x5F, 1.0, 375ms},
                    ConversionCase{Kind::Ds1825, 0x1F, 1.0, 93750us},
                    ConversionCase{Kind::Ds18s20, std::nullopt, 1.0, 750ms},
                    ConversionCase{Kind::Max31850, std::nullopt, 1.0, 100ms},
                    ConversionCase{Kind::Ds18b20, 0x7F, 1.3, 975ms},
                    ConversionCase{Kind::Ds18b20, 0x1F, 2.0, 187500us},
                    ConversionCase{Kind::Ds18s20, std::nullopt, 1.5, 1125ms},
                    ConversionCase{Kind::Max31850, std::nullopt, 2.5, 250ms}));

struct ThermocoupleCase {
  sim::ThermocoupleFault fault;
  std::uint8_t flag;  // the cold junction's, in byte 2
};

class ThermocoupleFaultTest : public testing::TestWithParam<ThermocoupleCase> {};

TEST_P(ThermocoupleFaultTest, SetsTheFaultBitAndItsFlagAtTheNextConversion) {
  ModelBus bus = BusOf(Kind::Max31850);
  bus.Convert(300, 1s);
  std::string error;
  ASSERT_TRUE(sim::SetThermocoupleFault(bus.device, GetParam().fault, error)) << error;
  EXPECT_EQ(bus.ReadScratchpad()[0], 0xC0) << "300 °C (0x12C0) stays until the next conversion";
  bus.Convert(300, 1s);
  const std::vector<std::uint8_t> faulty = bus.ReadScratchpad();
  // Without the thermocouple's voltage the reading is the cold junction's,
  // 25 °C: nothing near the 300 °C measured, and the fault bit set.
  EXPECT_EQ(Hex(First8(faulty)),
            Hex({0x91, 0x01, static_cast<std::uint8_t>(0x00 | GetParam().flag), 0x19, 0xF0, 0xFF,
                 0xFF, 0xFF}));
  EXPECT_TRUE(CrcValid(faulty));
  ASSERT_TRUE(sim::SetThermocoupleFault(bus.device, sim::ThermocoupleFault::None, error));
  bus.Convert(300, 1s);
  const std::vector<std::uint8_t> mended = bus.ReadScratchpad();
  EXPECT_EQ(mended[0], 0xC0);
  EXPECT_EQ(mended[1], 0x12);
  EXPECT_EQ(mended[2], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Faults, ThermocoupleFaultTest,
                         testing::Values(ThermocoupleCase{sim::ThermocoupleFault::Open, 0x01},
                                         ThermocoupleCase{sim::ThermocoupleFault::ShortToGround, 0x02},
                                         ThermocoupleCase{sim::ThermocoupleFault::ShortToSupply, 0x04}));

TEST(CloneModel, KeepsTwelveBitsWhileTakingThAndTl) {
  ModelBus bus = BusOf(Kind::Ds18b20);
  bus.WriteScratchpad(0x4B, 0x46, 0x1F);  // 9 bits, before it is a clone
  std::string error;
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Clone, 1.0, 0}, error)) << error;
  EXPECT_EQ(bus.ReadScratchpad()[4], 0x7F) << "a clone is 12-bit from the start";
  bus.WriteScratchpad(0x11, 0x22, 0x1F);
  EXPECT_NE(bus.event.find("ignored"), std::string::npos) << bus.event;
  EXPECT_EQ(bus.device.ConversionTime(), 750ms);
  bus.Convert(23.4, 750ms);
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(Hex(First8(scratchpad)), Hex({0x76, 0x01, 0x11, 0x22, 0x7F, 0xFF, 0x0C, 0x10}))
      << "12-bit 23.375 °C, not the 9-bit 23.0 asked for";
  // Copied and recalled, the EEPROM holds 12 bits as well.
  bus.Command(0x48);
  bus.now += 10ms;
  bus.Command(0xB8);
  EXPECT_EQ(bus.ReadScratchpad()[4], 0x7F);
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Normal, 1.0, 0}, error));
  bus.WriteScratchpad(0x11, 0x22, 0x1F);
  EXPECT_EQ(bus.ReadScratchpad()[4], 0x1F) << "normal takes the configuration again";
}

TEST(StuckModel, NeverEndsItsConversionAndKeepsTheRegister) {
  ModelBus bus = BusOf(Kind::Ds18b20);
  bus.Convert(20, 750ms);
  std::string error;
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Stuck, 1.0, 0}, error)) << error;
  bus.device.SetTemperature(30);
  bus.Command(0x44);
  EXPECT_FALSE(bus.device.ConversionEnd().has_value()) << "nothing to wait for";
  bus.now += 1h;
  EXPECT_FALSE(bus.Bit(true)) << "still busy an hour on";
  std::string ended;
  EXPECT_FALSE(bus.device.FinishConversion(bus.now, ended));
  EXPECT_EQ(bus.ReadScratchpad()[0], 0x40) << "20 °C (0x0140) as before";
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Normal, 1.0, 0}, error));
  bus.Convert(30, 750ms);
  EXPECT_EQ(bus.ReadScratchpad()[0], 0xE0) << "30 °C (0x01E0) once it is normal again";
}

struct DropOutCase {
  Kind kind;
  Bytes8 bytes;  // after the drop-out
};

std::ostream& operator<<(std::ostream& out, const DropOutCase& c) { return out << NameOf(c.kind); }

class DropOutTest : public testing::TestWithParam<DropOutCase> {};

TEST_P(DropOutTest, ReturnsToPowerOnAndLosesTheRunningConversion) {
  const DropOutCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  bus.Convert(21.5, 1s);
  // Written to the scratchpad only; the EEPROM keeps TH 75, TL 70, 12 bits.
  if (c.kind != Kind::Max31850) bus.Write({0x11, 0x22, 0x1F});
  bus.device.SetTemperature(30);
  bus.Command(0x44);
  bus.device.DropOut();
  EXPECT_FALSE(bus.device.ConversionEnd().has_value());
  bus.Bit(true);
  EXPECT_EQ(bus.event, "idle") << "waiting for a reset";
  bus.now += 1s;
  std::string ended;
  EXPECT_FALSE(bus.device.FinishConversion(bus.now, ended)) << "the conversion was lost";
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(Hex(First8(scratchpad)), Hex(c.bytes));
  EXPECT_TRUE(CrcValid(scratchpad));
}

INSTANTIATE_TEST_SUITE_P(
    Families, DropOutTest,
    testing::Values(DropOutCase{Kind::Ds18b20, {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
                    DropOutCase{Kind::Ds1825, {0x50, 0x05, 0x4B, 0x46, 0x70, 0xFF, 0x0C, 0x10}},
                    DropOutCase{Kind::Ds18s20, {0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}},
                    DropOutCase{Kind::Max31850, {0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}}));

TEST(DropOut, RecallsWhatCopyScratchpadStored) {
  ModelBus bus = BusOf(Kind::Ds18b20);
  bus.WriteScratchpad(0x11, 0x22, 0x3F);
  bus.Command(0x48);
  bus.now += 10ms;
  bus.Convert(21.5, 1s);
  bus.device.DropOut();
  EXPECT_EQ(Hex(First8(bus.ReadScratchpad())), Hex({0x50, 0x05, 0x11, 0x22, 0x3F, 0xFF, 0x0C, 0x10}));
  EXPECT_EQ(bus.device.ConversionTime(), 187500us) << "10 bits from the EEPROM";
}

struct PlantedCase {
  Kind kind;
  std::optional<std::uint8_t> config;
  std::uint16_t word;
  std::uint8_t countRemain;  // on the DS18S20
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) {
  return out << NameOf(c.kind) << " " << std::hex << c.word;
}

class PlantedRegisterTest : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedRegisterTest, TheNextConversionStoresItExactlyAndOnlyIt) {
  const PlantedCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  if (c.config) bus.WriteScratchpad(0x4B, 0x46, *c.config);
  bus.device.PlantRegister(c.word);
  bus.Convert(20, 1s);
  const std::vector<std::uint8_t> planted = bus.ReadScratchpad();
  EXPECT_EQ(planted[0] | planted[1] << 8, c.word);
  EXPECT_TRUE(CrcValid(planted));
  if (c.kind == Kind::Ds18s20) {
    EXPECT_EQ(planted[6], c.countRemain);
    EXPECT_EQ(Ds18s20Sixteenths(planted), static_cast<std::int16_t>(c.word) * 8);
  }
  bus.Convert(20, 1s);
  const std::vector<std::uint8_t> after = bus.ReadScratchpad();
  EXPECT_NE(after[0] | after[1] << 8, c.word) << "the one after measures again";
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PlantedRegisterTest,
    testing::Values(PlantedCase{Kind::Ds18b20, std::nullopt, 0x7FFF, 0},
                    PlantedCase{Kind::Ds18b20, 0x1F, 0x0177, 0},  // no bits masked at 9 bits
                    PlantedCase{Kind::Ds28ea00, std::nullopt, 0x05A0, 0},  // 90 °C, past its 85
                    PlantedCase{Kind::Ds18b20, std::nullopt, 0x0550, 0},  // 85 °C
                    PlantedCase{Kind::Ds18s20, std::nullopt, 0x00AA, 0x0C},
                    PlantedCase{Kind::Ds18s20, std::nullopt, 0xFFFF, 0x04},
                    PlantedCase{Kind::Ds18s20, std::nullopt, 0x7FFF, 0x04},
                    PlantedCase{Kind::Max31850, std::nullopt, 0x0191, 0}));

TEST(CountPerC, ChangesWithTheNextConversionAndCountRemainFollows) {
  ModelBus bus = BusOf(Kind::Ds18s20);
  bus.Convert(25.0625, 1s);
  std::string error;
  ASSERT_TRUE(sim::SetCountPerC(bus.device, 0x20, error)) << error;
  EXPECT_EQ(bus.ReadScratchpad()[7], 0x10) << "until the next conversion";
  bus.Convert(25.0625, 1s);
  std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(scratchpad[7], 0x20);
  EXPECT_EQ(scratchpad[6], 0x16);
  EXPECT_EQ(Ds18s20Sixteenths(scratchpad), 401);
  ASSERT_TRUE(sim::SetCountPerC(bus.device, 0, error));
  bus.Convert(25.0625, 1s);
  scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(Hex(First8(scratchpad)), Hex({0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x00, 0x00}))
      << "the divide-by-zero case, with a valid CRC";
  EXPECT_TRUE(CrcValid(scratchpad));
}

class ParasiteTest : public testing::TestWithParam<Kind> {};

TEST_P(ParasiteTest, ReportsBusPowerAndAnswersNoSlotWhileConverting) {
  ModelBus bus = BusOf(GetParam());
  bus.device.SetParasite(true);
  bus.Command(0xB4);
  EXPECT_FALSE(bus.Bit(true)) << "Read Power Supply: parasite";
  bus.device.SetTemperature(20);
  bus.Command(0x44);
  EXPECT_TRUE(bus.Bit(true)) << "no answer while it draws on the line";
  bus.now += bus.device.ConversionTime();
  std::string ended;
  EXPECT_TRUE(bus.device.FinishConversion(bus.now, ended));
  EXPECT_NE(bus.ReadScratchpad(), std::vector<std::uint8_t>(9, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Families, ParasiteTest,
                         testing::Values(Kind::Ds18b20, Kind::Ds1822, Kind::Ds28ea00, Kind::Ds1825,
                                         Kind::Ds18s20, Kind::Max31850),
                         [](const testing::TestParamInfo<Kind>& test) { return NameOf(test.param); });

bool AnswersAlarmSearch(ModelBus& bus) {
  if (!bus.Reset()) return false;
  bus.Byte(0xEC);
  const bool bit = bus.Bit(true);
  const bool complement = bus.Bit(true);
  return !(bit && complement);
}

TEST(Alarm, TheDs18s20ComparesWholeDegreesAndTheMax31850HasNone) {
  ModelBus ds18s20 = BusOf(Kind::Ds18s20);
  ds18s20.Convert(74.5, 1s);
  EXPECT_FALSE(AnswersAlarmSearch(ds18s20));
  ds18s20.Convert(75, 1s);  // at TH
  EXPECT_TRUE(AnswersAlarmSearch(ds18s20));
  ds18s20.Convert(70.5, 1s);  // its whole degrees at TL
  EXPECT_TRUE(AnswersAlarmSearch(ds18s20));
  ModelBus max31850 = BusOf(Kind::Max31850);
  max31850.Convert(1000, 1s);
  EXPECT_FALSE(AnswersAlarmSearch(max31850));
}

TEST(AddressPins, ShowInTheConfigurationOfTheDs1825AndMax31850) {
  std::string error;
  ModelBus ds1825 = BusOf(Kind::Ds1825);
  ASSERT_TRUE(sim::ApplyModel(ds1825.device, {sim::Model::Address, 1.0, 5}, error)) << error;
  EXPECT_EQ(ds1825.ReadScratchpad()[4], 0x75);
  ds1825.WriteScratchpad(0x4B, 0x46, 0x9F);  // bit 7 and the pins cannot be written
  EXPECT_EQ(ds1825.ReadScratchpad()[4], 0x15);
  ModelBus max31850 = BusOf(Kind::Max31850);
  ASSERT_TRUE(sim::ApplyModel(max31850.device, {sim::Model::Address, 1.0, 15}, error)) << error;
  EXPECT_EQ(max31850.ReadScratchpad()[4], 0xFF);
}

TEST(Max31850Model, IsANewChipAndNormalMakesItADs1825Again) {
  ModelBus bus = BusOf(Kind::Ds1825);
  bus.Convert(30, 1s);
  std::string error;
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Max31850, 1.0, 0}, error));
  EXPECT_EQ(Hex(First8(bus.ReadScratchpad())), Hex({0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(sim::ApplyModel(bus.device, {sim::Model::Normal, 1.0, 0}, error));
  EXPECT_STREQ(bus.device.GetPart().name, "DS1825");
  EXPECT_EQ(bus.ReadScratchpad()[1], 0x05) << "85 °C at power-on";
}

struct RefusalCase {
  const char* name;
  Kind kind;
  sim::Model model;
  const char* error;  // after the ROM code
};

class ModelRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ModelRefusalTest, NamesWhatThePartLacks) {
  const RefusalCase& c = GetParam();
  ModelBus bus = BusOf(c.kind);
  const sim::ScratchpadBytes before = bus.device.Scratchpad();
  std::string error;
  EXPECT_FALSE(sim::ApplyModel(bus.device, {c.model, 1.0, 3}, error));
  EXPECT_EQ(error, bus.device.RomName() + c.error);
  EXPECT_EQ(bus.device.Scratchpad(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelRefusalTest,
    testing::Values(
        RefusalCase{"Max31850OfAnotherFamily", Kind::Ds18b20, sim::Model::Max31850,
                    " is no MAX31850: the MAX31850's family code is 0x3B"},
        RefusalCase{"CloneOfADs18s20", Kind::Ds18s20, sim::Model::Clone,
                    " is a DS18S20, which has no configuration to ignore"},
        RefusalCase{"CloneOfAMax31850", Kind::Max31850, sim::Model::Clone,
                    " is a MAX31850, which has no configuration to ignore"},
        RefusalCase{"AddressOfADs18b20", Kind::Ds18b20, sim::Model::Address,
                    " is a DS18B20, which has no address pins"},
        RefusalCase{"AddressOfADs18s20", Kind::Ds18s20, sim::Model::Address,
                    " is a DS18S20, which has no address pins"}),
    [](const testing::TestParamInfo<RefusalCase>& test) { return test.param.name; });

TEST(PartFaults, ThermocoupleAndCountPerCAreRefusedToOtherParts) {
  std::string error;
  ModelBus ds1825 = BusOf(Kind::Ds1825);
  EXPECT_FALSE(sim::SetThermocoupleFault(ds1825.device, sim::ThermocoupleFault::Open, error));
  EXPECT_EQ(error, ds1825.device.RomName() + " is a DS1825, which has no thermocouple (model " +
                       ds1825.device.RomName() + " max31850 makes a 0x3B device one)");
  ModelBus ds18b20 = BusOf(Kind::Ds18b20);
  EXPECT_FALSE(sim::SetCountPerC(ds18b20.device, 0, error));
  EXPECT_EQ(error, ds18b20.device.RomName() + " is a DS18B20, which has no COUNT_PER_C");
}

}  // namespace
