// The simulator's DS18B20 and bus, driven directly with a clock the test
// moves: the commands the thermometer program never sends, and the slot timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/control.h"
#include "sim_model_bus.h"

namespace {

using sim::Clock;
using namespace std::chrono_literals;

using sim_test::CrcValid;
using sim_test::kResetBaud;
using sim_test::kSlotBaud;
using sim_test::ModelBus;

struct EchoCase {
  std::uint8_t sent;
  int baud;
  std::uint8_t echo;  // with the sensor waiting for a reset
  const char* event;
};

class BusByteTest : public testing::TestWithParam<EchoCase> {};

TEST_P(BusByteTest, ResetsByTheirLowPulseAndEchoPresence) {
  ModelBus bus;
  EXPECT_EQ(bus.Send(GetParam().sent, GetParam().baud), GetParam().echo);
  EXPECT_EQ(bus.event, GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, BusByteTest,
    testing::Values(EchoCase{0xF0, kResetBaud, 0xE0, "reset presence"},  // 520.8 us low
                    EchoCase{0xE0, kResetBaud, 0xC0, "reset presence"},  // 625 us low
                    EchoCase{0x00, kResetBaud, 0x00, "reset presence"},
                    EchoCase{0xF8, kResetBaud, 0xF8, "idle"},  // 416.7 us: too short
                    EchoCase{0xF0, kSlotBaud, 0xF0, "idle"},
                    EchoCase{0xFF, kSlotBaud, 0xFF, "idle"}));

struct SlotCase {
  std::uint8_t sent;
  const char* event;  // what the device sampled 30 us after the falling edge
};

class SlotTest : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotTest, WriteSlotsTellZeroFromOneByTheLowPulse) {
  ModelBus bus;
  ASSERT_TRUE(bus.Reset());
  EXPECT_EQ(bus.Send(GetParam().sent, kSlotBaud), GetParam().sent) << "the device only listens";
  EXPECT_EQ(bus.event, GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(Slots, SlotTest,
                         testing::Values(SlotCase{0xFF, "write 1"},   // 8.7 us low
                                         SlotCase{0xFC, "write 1"},   // 26.0 us
                                         SlotCase{0xF8, "write 0"},   // 34.7 us
                                         SlotCase{0x80, "write 0"},   // 69.4 us
                                         SlotCase{0x00, "write 0"}));  // 78.1 us

TEST(Ds18b20Model, ReadSlotEchoCarriesTheDevicesZero) {
  ModelBus bus;
  bus.Command(0xBE);
  // Byte 0 of the power-on scratchpad is 0x50: its first bit is 0.
  EXPECT_EQ(bus.Send(0xFF, kSlotBaud), 0xFC);
  EXPECT_EQ(bus.event, "read 0");
}

TEST(Ds18b20Model, ReadRomGivesFamilySerialAndCrc) {
  ModelBus bus;
  ASSERT_TRUE(bus.Reset());
  bus.Byte(0x33);
  const std::vector<std::uint8_t> rom = bus.Read(8);
  EXPECT_EQ(rom, (std::vector<std::uint8_t>{0x28, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, rom[7]}));
  EXPECT_TRUE(CrcValid(rom));
  // A function command may follow Read ROM.
  bus.Byte(0xBE);
  EXPECT_EQ(bus.Byte(0xFF), 0x50);
}

// The search of the 1-Wire application notes, one device on the bus.
std::vector<std::uint8_t> Search(ModelBus& bus, std::uint8_t command) {
  std::vector<std::uint8_t> rom(8, 0);
  if (!bus.Reset()) return {};
  bus.Byte(command);
  for (int i = 0; i < 64; ++i) {
    const bool bit = bus.Bit(true);
    const bool complement = bus.Bit(true);
    if (bit && complement) return {};  // nobody answers
    EXPECT_NE(bit, complement) << "one device can not disagree with itself";
    bus.Bit(bit);
    if (bit) rom[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1 << (i % 8));
  }
  return rom;
}

TEST(Ds18b20Model, SearchRomFindsTheDevice) {
  ModelBus bus;
  const std::vector<std::uint8_t> found = Search(bus, 0xF0);
  EXPECT_EQ(found, std::vector<std::uint8_t>(bus.device.Rom().begin(), bus.device.Rom().end()));
  // The search leaves the device waiting for a reset.
  EXPECT_EQ(bus.Byte(0xFF), 0xFF);
}

TEST(Ds18b20Model, AlarmSearchFindsTheDeviceOnlyInAlarm) {
  ModelBus bus;
  EXPECT_TRUE(Search(bus, 0xEC).empty()) << "no conversion yet, no alarm";
  bus.Convert(80.0, 750ms);  // at or above TH, 75
  EXPECT_EQ(Search(bus, 0xEC).size(), 8U);
  bus.WriteScratchpad(0x7D, 0xC9, 0x7F);  // TH 125, TL -55
  bus.Convert(25.0, 750ms);
  EXPECT_TRUE(Search(bus, 0xEC).empty());
}

class MatchRomTest : public testing::TestWithParam<bool> {};

TEST_P(MatchRomTest, OnlyItsOwnCodeSelectsTheDevice) {
  const bool own = GetParam();
  ModelBus bus;
  ASSERT_TRUE(bus.Reset());
  bus.Byte(0x55);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t byte = bus.device.Rom()[i];
    bus.Byte(own || i != 3 ? byte : static_cast<std::uint8_t>(byte ^ 0x10));
  }
  bus.Byte(0xBE);
  EXPECT_EQ(bus.Byte(0xFF), own ? 0x50 : 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Codes, MatchRomTest, testing::Bool());

struct ResolutionCase {
  std::uint8_t config;
  Clock::duration conversion;
  std::uint16_t raw23_4;  // 23.4 °C with the bits this resolution leaves out at 0
};

class ResolutionTest : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionTest, ConversionTakesItsTimeAndReadsZeroMeanwhile) {
  const ResolutionCase& c = GetParam();
  ModelBus bus;
  bus.WriteScratchpad(0x4B, 0x46, c.config);
  bus.device.SetTemperature(23.4);
  bus.Command(0x44);
  const Clock::time_point start = bus.now;
  EXPECT_FALSE(bus.Bit(true)) << "busy";
  bus.now = start + c.conversion - 1us;
  EXPECT_FALSE(bus.Bit(true)) << "still busy";
  bus.now = start + c.conversion;
  EXPECT_TRUE(bus.Bit(true)) << "done";
  std::string ended;
  EXPECT_TRUE(bus.device.FinishConversion(bus.now, ended));
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(scratchpad[0] | (scratchpad[1] << 8), c.raw23_4);
  EXPECT_EQ(scratchpad[4], c.config);
  EXPECT_TRUE(CrcValid(scratchpad));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ResolutionTest,
                         testing::Values(ResolutionCase{0x1F, 93750us, 0x0170},
                                         ResolutionCase{0x3F, 187500us, 0x0174},
                                         ResolutionCase{0x5F, 375000us, 0x0176},
                                         ResolutionCase{0x7F, 750000us, 0x0176}));

TEST(Ds18b20Model, ScratchpadHolds85UntilTheFirstConversionEnds) {
  ModelBus bus;
  bus.device.SetTemperature(21.5);
  bus.Command(0x44);
  bus.now += 700ms;
  std::string ended;
  EXPECT_FALSE(bus.device.FinishConversion(bus.now, ended));
  EXPECT_EQ(bus.ReadScratchpad(),
            (std::vector<std::uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
  bus.now += 50ms;
  EXPECT_TRUE(bus.device.FinishConversion(bus.now, ended));
  EXPECT_EQ(bus.ReadScratchpad()[0], 0x58) << "21.5 * 16 = 0x158";
}

TEST(Ds18b20Model, CopyAndRecallKeepTheRegistersInEeprom) {
  ModelBus bus;
  bus.WriteScratchpad(0x11, 0x22, 0xBF);  // only R1 and R0 can be written
  bus.Command(0x48);
  const Clock::time_point start = bus.now;
  EXPECT_FALSE(bus.Bit(true)) << "writing the EEPROM";
  bus.now = start + 10ms;
  EXPECT_TRUE(bus.Bit(true));
  bus.WriteScratchpad(0x33, 0x44, 0x1F);
  bus.Command(0xB8);
  EXPECT_TRUE(bus.Bit(true)) << "recalled at once";
  const std::vector<std::uint8_t> scratchpad = bus.ReadScratchpad();
  EXPECT_EQ(scratchpad[2], 0x11);
  EXPECT_EQ(scratchpad[3], 0x22);
  EXPECT_EQ(scratchpad[4], 0x3F);
  EXPECT_TRUE(CrcValid(scratchpad));
}

TEST(Ds18b20Model, ReportsExternalPower) {
  ModelBus bus;
  bus.Command(0xB4);
  EXPECT_TRUE(bus.Bit(true));
}

TEST(Ds18b20Model, CorruptCrcChangesOnlyTheCrcByte) {
  ModelBus bus;
  const std::vector<std::uint8_t> good = bus.ReadScratchpad();
  bus.device.SetCorruptCrc(true);
  const std::vector<std::uint8_t> bad = bus.ReadScratchpad();
  EXPECT_EQ(std::vector<std::uint8_t>(bad.begin(), bad.end() - 1),
            std::vector<std::uint8_t>(good.begin(), good.end() - 1));
  EXPECT_NE(bad.back(), good.back());
  EXPECT_FALSE(CrcValid(bad));
}

TEST(Ds18b20Model, UnknownCommandWaitsForTheNextReset) {
  ModelBus bus;
  ASSERT_TRUE(bus.Reset());
  bus.Byte(0x12);
  bus.Byte(0xBE);
  EXPECT_EQ(bus.Byte(0xFF), 0xFF) << "Read Scratchpad without a ROM command";
  EXPECT_EQ(bus.ReadScratchpad()[0], 0x50);
}

struct CommandCase {
  const char* line;
  bool valid;
  sim::Command::Kind kind;
  double celsius;
  sim::Fault fault;
  int delayMs;  // also the latency of a latency command
};

class ControlTest : public testing::TestWithParam<CommandCase> {};

TEST_P(ControlTest, ParsesCommandLines) {
  const CommandCase& c = GetParam();
  sim::Command command;
  std::string error;
  ASSERT_EQ(sim::ParseCommand(c.line, command, error), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(command.kind, c.kind);
  if (c.kind == sim::Command::Kind::Temperature) {
    EXPECT_DOUBLE_EQ(command.celsius, c.celsius);
  }
  if (c.kind == sim::Command::Kind::Fault) {
    EXPECT_EQ(command.fault.kind, c.fault);
    EXPECT_EQ(command.fault.delayMs, c.delayMs);
  }
  if (c.kind == sim::Command::Kind::Latency) {
    EXPECT_EQ(command.latencyMs, c.delayMs);
  }
}

using Kind = sim::Command::Kind;
using sim::Fault;
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlTest,
    testing::Values(CommandCase{"temp 21.5", true, Kind::Temperature, 21.5, Fault::None, 0},
                    CommandCase{"  temp -0.5\r", true, Kind::Temperature, -0.5, Fault::None, 0},
                    CommandCase{"temp 125", true, Kind::Temperature, 125.0, Fault::None, 0},
                    // Each part's own range is checked where the command is applied.
                    CommandCase{"temp 300", true, Kind::Temperature, 300.0, Fault::None, 0},
                    CommandCase{"temp 1768.25", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"temp -270.5", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"temp 21,5", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"temp nan", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"temp", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"fault stuck", true, Kind::Fault, 0, Fault::Stuck, 0},
                    CommandCase{"fault  nodevice ", true, Kind::Fault, 0, Fault::NoDevice, 0},
                    CommandCase{"fault delay 20", true, Kind::Fault, 0, Fault::Delay, 20},
                    CommandCase{"fault delay", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"fault delay -1", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"fault delay 60001", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"fault stuck now", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"fault", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"latency 16", true, Kind::Latency, 0, Fault::None, 16},
                    CommandCase{"latency 0", true, Kind::Latency, 0, Fault::None, 0},
                    CommandCase{"latency", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"latency -1", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"latency 60001", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"latency 1.5", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"unplug", true, Kind::Unplug, 0, Fault::None, 0},
                    CommandCase{" plug ", true, Kind::Plug, 0, Fault::None, 0},
                    CommandCase{"unplug now", false, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"quit", true, Kind::Quit, 0, Fault::None, 0},
                    CommandCase{"reboot", false, Kind::Quit, 0, Fault::None, 0}));

}  // namespace
