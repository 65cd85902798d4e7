// A bus of several virtual sensors on the real termios device: the search,
// the one-conversion reads and the merged Skip ROM read, each family's
// scratchpad and the sensors' models and faults, against ds18b20-sim.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "link/slot_block.h"
#include "measure/crc8.h"
#include "measure/reading.h"
#include "measure/rom_search.h"
#include "measure/scratchpad.h"
#include "measure/sensor_bus_read.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "sim_process.h"
#include "support/search_end.h"

namespace {


std::vector<std::string> Texts(const std::vector<RomCode>& codes) {
  std::vector<std::string> texts;
  for (const RomCode& code : codes) texts.push_back(RomCodeText(code));
  return texts;
}

// Two sensors whose first difference is at bit 0 of their codes.
const std::string kFirst = "288D7C6B5A010023";
const std::string kSecond = "28010000000000";  // the simulator adds the CRC

class SimBusTest : public testing::Test {
 protected:
  void TearDown() override { SerialClose(-1); }

  void Start(const std::vector<std::string>& options) {
    sim_ = std::make_unique<SimProcess>(options, false);
    ASSERT_TRUE(sim_->Ready()) << "ds18b20-sim did not start";
    ASSERT_NE(OpenSensorPort("COM3", UseCurrentPort), 0);
  }

  std::unique_ptr<SimProcess> sim_;
};

}  // namespace

TEST_F(SimBusTest, SearchFindsEverySensorOnce) {
  Start({"--sensors", "20"});
  const SearchResult search = SearchRom(UseCurrentPort);
  EXPECT_EQ(EndOf(search), Ended::Complete);
  EXPECT_EQ(search.rejected, 0);
  ASSERT_EQ(search.codes.size(), 20U);
  std::vector<RomCode> sorted = search.codes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (const RomCode& code : search.codes) EXPECT_TRUE(RomCodeValid(code));
}

TEST_F(SimBusTest, SearchListsOtherFamiliesAndSkipsABadCode) {
  // A DS18S20, a DS2401 and a code whose CRC byte is wrong beside a DS18B20.
  Start({"--sensor", kFirst, "--sensor", "10AA0000000000", "--sensor", "01BB0000000000",
         "--sensor", "28CC0000000000FF"});
  const SearchResult search = SearchRom(UseCurrentPort);
  EXPECT_EQ(EndOf(search), Ended::Complete);
  EXPECT_EQ(search.rejected, 1);
  std::vector<std::string> found = Texts(search.codes);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found.size(), 3U);
  EXPECT_EQ(found[2], kFirst);
  EXPECT_EQ(found[1].substr(0, 2), "10");
  EXPECT_EQ(found[0].substr(0, 2), "01");
}

TEST_F(SimBusTest, OneConversionReadsEachSensorsOwnTemperature) {
  Start({"--sensor", kFirst + ":-10.125", "--sensor", kSecond + ":23.5"});
  const SearchResult search = SearchRom(UseCurrentPort);
  ASSERT_EQ(search.codes.size(), 2U);
  std::vector<RomCode> codes = search.codes;
  std::sort(codes.begin(), codes.end());  // kSecond's code is the lower one
  const std::vector<Reading> readings = ReadSensors(codes, UseCurrentPort);
  ASSERT_EQ(readings.size(), 2U);
  EXPECT_EQ(readings[0].kind, ReadingKind::Temperature);
  EXPECT_EQ(readings[0].raw, 376);
  EXPECT_EQ(readings[1].kind, ReadingKind::Temperature);
  EXPECT_EQ(readings[1].raw, -162);

  ASSERT_EQ(sim_->Command("temp " + kFirst + " 30"), "ok temp " + kFirst + " 30");
  ASSERT_EQ(sim_->Command("remove " + RomCodeText(codes[0])), "ok remove " + RomCodeText(codes[0]));
  const std::vector<Reading> after = ReadSensors(codes, UseCurrentPort);
  EXPECT_EQ(after[0].kind, ReadingKind::Failed);
  EXPECT_EQ(after[0].status, StatusNoSensor);
  EXPECT_EQ(after[1].raw, 480);
}

TEST_F(SimBusTest, SkipRomReadOfTwoSensorsMergesTheirBits) {
  Start({"--sensor", kFirst + ":25", "--sensor", kSecond + ":-10"});
  Scratchpad buffer{};
  ASSERT_EQ(ReadScratchpad(buffer, UseCurrentPort), 1);
  EXPECT_EQ(JudgeReading(1, buffer).kind, ReadingKind::CrcError);
  // The wired AND of 25 degC (0x0190) and -10 degC (0xFF60).
  EXPECT_EQ(buffer[0], 0x90 & 0x60);
  EXPECT_EQ(buffer[1], 0x01 & 0xFF);
  // Taken off, the other sensor reads alone again.
  const std::string second = RomCodeText(SearchRom(UseCurrentPort).codes.front());
  ASSERT_EQ(sim_->Command("remove " + second), "ok remove " + second);
  ASSERT_EQ(ReadScratchpad(buffer, UseCurrentPort), 1);
  const Reading alone = JudgeReading(1, buffer);
  EXPECT_EQ(alone.kind, ReadingKind::Temperature);
  EXPECT_EQ(alone.raw, 400);
  ASSERT_EQ(sim_->Command("add " + second + ":-10"), "ok add " + second + ":-10");
  EXPECT_EQ(SearchRom(UseCurrentPort).codes.size(), 2U);
}

TEST_F(SimBusTest, CommandsRefuseUnknownAndDoubleSensors) {
  Start({"--sensor", kFirst});
  EXPECT_EQ(sim_->Command("remove 28010000000000FF"), "error no sensor 28010000000000FF on the bus");
  EXPECT_EQ(sim_->Command("add " + kFirst), "error " + kFirst + " is on the bus already");
  EXPECT_EQ(sim_->Command("temp 28010000000000FF 20"), "error no sensor 28010000000000FF on the bus");
  EXPECT_EQ(sim_->Command("add 28XYZ"), "error add takes CODE or CODE:CELSIUS (CODE: 14 or 16 hexadecimal digits)");
}

TEST_F(SimBusTest, AddStopsAtTheMostSensorsABusServes) {
  Start({"--sensors", "100"});
  EXPECT_EQ(sim_->Command("add " + kFirst), "error the bus holds 100 sensors already");
}

TEST_F(SimBusTest, ABlocksEchoesComeAtTheWiresPace) {
  Start({"--sensor", kFirst});
  SlotBlock block;
  block.AddReadBytes(kMaxBlockSlots / 8);
  const std::int32_t start = ClockMs();
  ASSERT_TRUE(OneWireExchangeBlock(block, UseCurrentPort));
  // 152 frames of 10 bits at 115200 baud: 13.2 ms on the wire.
  EXPECT_GE(ElapsedMs(start, ClockMs()), 13);
}

// The sensor passes each echo on 16 ms late, as an adapter at its default
// latency timer does, so they trickle in at the wire's pace: the wait sleeps
// through the rest's time on the line instead of waking for every few bytes.
TEST_F(SimBusTest, ATricklingBlockCostsAFewWakeUps) {
  Start({"--sensor", kFirst, "--latency", "16"});
  SlotBlock block;
  block.AddReadBytes(kMaxBlockSlots / 8);
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  ASSERT_TRUE(OneWireExchangeBlock(block, UseCurrentPort));
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  for (int slot = 0; slot < block.Size(); ++slot) EXPECT_EQ(block.BitAt(slot), 1) << slot;
  // Waking for each arrival took about 30; a flush, the write, the sleep and
  // two or three looks take a handful.
  EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 8);
}

TEST_F(SimBusTest, DropLosesTheEchoOfTheByteItNames) {
  Start({"--sensor", kFirst});
  ASSERT_EQ(sim_->Command("drop 3"), "ok drop 3");
  SlotBlock block{0xFF};
  EXPECT_FALSE(OneWireExchangeBlock(block, UseCurrentPort));
  EXPECT_EQ(GetLastStatus(), StatusExchangeError);
  SlotBlock again{0xFF};
  EXPECT_TRUE(OneWireExchangeBlock(again, UseCurrentPort));
  EXPECT_EQ(sim_->Command("drop 0"),
            "error drop takes the number of the byte from now whose echo is lost, 1 to 1000000");
}

namespace {

// A DS18S20's code, a DS1825's, a DS28EA00's, a DS1822's: the CRC byte the
// simulator's.
const std::string kDs18s20 = "10A1B2C3D4E500";
const std::string kDs1825 = "3BA1B2C3D4E500";
const std::string kDs28ea00 = "42A1B2C3D4E500";
const std::string kDs1822 = "22A1B2C3D4E500";

// The code with its CRC byte, as the simulator names it.
std::string Named(const std::string& digits) {
  RomCode code{};
  for (std::size_t i = 0; i < 7; ++i) code[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  code[7] = static_cast<std::uint8_t>(OneWireCrc8(code.data(), 7));
  return RomCodeText(code);
}

// The one sensor's scratchpad as it stands, with no conversion before.
std::vector<std::uint8_t> ScratchpadAsItIs() {
  if (OneWireReset(UseCurrentPort) != 1) return {};
  OneWireTransferByte(0xCC, UseCurrentPort);
  OneWireTransferByte(0xBE, UseCurrentPort);
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < kScratchpadSize; ++i) bytes.push_back(OneWireTransferByte(0xFF, UseCurrentPort));
  return bytes;
}

struct FamilyCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::uint8_t> bytes;  // 0 to 7 after a reading
};

class SimFamilyTest : public SimBusTest, public testing::WithParamInterface<FamilyCase> {};

TEST_P(SimFamilyTest, ReadsAsItsPartThroughTheLink) {
  Start(GetParam().options);
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + 8), GetParam().bytes);
  EXPECT_EQ(OneWireCrc8(read.data(), 8), read[8]);
}

INSTANTIATE_TEST_SUITE_P(
    Families, SimFamilyTest,
    testing::Values(
        FamilyCase{"Ds18s20At25_0625", {"--sensor", kDs18s20 + ":25.0625"},
                   {0x32, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0B, 0x10}},
        FamilyCase{"Ds18s20AtMinus10_125", {"--sensor", kDs18s20 + ":-10.125"},
                   {0xEC, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x0E, 0x10}},
        FamilyCase{"Ds1822", {"--sensor", kDs1822 + ":25.0625"},
                   {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        FamilyCase{"Ds28ea00", {"--sensor", kDs28ea00 + ":-40"},
                   {0x80, 0xFD, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}},
        FamilyCase{"Ds1825AtAddress9",
                   {"--sensor", kDs1825 + ":-10.125", "--model", kDs1825 + "=address=9"},
                   {0x5E, 0xFF, 0x4B, 0x46, 0x79, 0xFF, 0x0C, 0x10}},
        FamilyCase{"Max31850",
                   {"--sensor", kDs1825 + ":100.75", "--model", kDs1825 + "=max31850"},
                   {0x4C, 0x06, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        FamilyCase{"Max31850OnParasitePower",
                   {"--parasite", "--sensor", kDs1825 + ":-250", "--model", kDs1825 + "=max31850"},
                   {0x60, 0xF0, 0x00, 0x19, 0xF0, 0xFF, 0xFF, 0xFF}},
        FamilyCase{"Ds18s20OnParasitePower", {"--parasite", "--sensor", kDs18s20 + ":-0.5"},
                   {0xFF, 0xFF, 0x4B, 0x46, 0xFF, 0xFF, 0x04, 0x10}}),
    [](const testing::TestParamInfo<FamilyCase>& test) { return test.param.name; });

TEST_F(SimBusTest, CommandsAnswerInTheirOwnWords) {
  Start({"--sensor", kDs1825, "--sensor", kDs18s20, "--sensor", kFirst});
  const std::string ds1825 = Named(kDs1825);
  const std::string ds18s20 = Named(kDs18s20);
  const std::string absent = Named(kDs28ea00);
  // In order: a later line meets what an earlier one made.
  const std::vector<std::pair<std::string, std::string>> script = {
      {"thermocouple " + kDs1825 + " open",
       "error " + ds1825 + " is a DS1825, which has no thermocouple (model " + ds1825 +
           " max31850 makes a 0x3B device one)"},
      {"model " + kDs1825 + " max31850", "ok model " + ds1825 + " max31850"},
      {"thermocouple " + kDs1825 + " open", "ok thermocouple " + ds1825 + " open"},
      {"temp " + kDs1825 + " 1200", "ok temp " + ds1825 + " 1200"},
      {"temp 130", "error temp 130: " + ds18s20 + " is a DS18S20, which measures -55 to 125"},
      {"temp " + kFirst + " 126",
       "error temp " + kFirst + " 126: " + kFirst + " is a DS18B20, which measures -55 to 125"},
      {"model " + kFirst + " max31850",
       "error " + kFirst + " is no MAX31850: the MAX31850's family code is 0x3B"},
      {"model " + kDs18s20 + " clone",
       "error " + ds18s20 + " is a DS18S20, which has no configuration to ignore"},
      {"model " + kFirst + " slow 1.3", "ok model " + kFirst + " slow 1.3"},
      {"model " + kFirst + " normal", "ok model " + kFirst + " normal"},
      {"model " + kDs28ea00 + " stuck", "error no sensor " + absent + " on the bus"},
      {"model " + kDs1825 + " address 12", "ok model " + ds1825 + " address 12"},
      {"countperc " + kDs18s20 + " 0", "ok countperc " + ds18s20 + " 0"},
      {"countperc " + kFirst + " 16", "error " + kFirst + " is a DS18B20, which has no COUNT_PER_C"},
      {"register 7fff", "ok register 7FFF"},
      {"register " + kDs18s20 + " 0xAA", "ok register " + ds18s20 + " 00AA"},
      {"register " + kDs28ea00 + " 0", "error no sensor " + absent + " on the bus"},
      {"dropout", "ok dropout"},
      {"dropout " + kFirst, "ok dropout " + kFirst},
      {"dropout " + kDs28ea00, "error no sensor " + absent + " on the bus"},
      {"noise 3", "ok noise 3"},
      {"add " + kDs28ea00 + ":90",
       "error add " + absent + ":90: " + absent + " is a DS28EA00, which measures -40 to 85"},
      {"add " + kDs28ea00 + ":85", "ok add " + absent + ":85"},
  };
  for (const auto& [line, answer] : script) EXPECT_EQ(sim_->Command(line), answer) << line;
}

TEST_F(SimBusTest, ADropOutReadsEightyFiveAgainAsAtPowerOn) {
  Start({"--sensor", kFirst + ":21.5"});
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(read[0] | read[1] << 8, 0x0158);
  ASSERT_EQ(sim_->Command("dropout"), "ok dropout");
  EXPECT_EQ(ScratchpadAsItIs(),
            (std::vector<std::uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(read[0] | read[1] << 8, 0x0158) << "the next conversion measures again";
}

TEST_F(SimBusTest, APlantedRegisterComesOnceThroughTheLink) {
  Start({"--sensor", kFirst + ":21.5"});
  ASSERT_EQ(sim_->Command("register 0550"), "ok register 0550");
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(read[0] | read[1] << 8, 0x0550);
  EXPECT_EQ(OneWireCrc8(read.data(), 8), read[8]);
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(read[0] | read[1] << 8, 0x0158);
}

TEST_F(SimBusTest, AStuckConversionReadsBusyAndKeepsTheRegister) {
  Start({"--sensor", kFirst + ":21.5", "--model", kFirst + "=stuck"});
  ASSERT_EQ(OneWireReset(UseCurrentPort), 1);
  OneWireTransferByte(0xCC, UseCurrentPort);
  OneWireTransferByte(0x44, UseCurrentPort);
  SleepUnlessInterrupted(900);
  EXPECT_EQ(OneWireTransferByte(0xFF, UseCurrentPort), 0x00) << "busy past the 750 ms";
  EXPECT_EQ(ScratchpadAsItIs()[1], 0x05) << "85 °C from power-on, never replaced";
  ASSERT_EQ(sim_->Command("model " + kFirst + " normal"), "ok model " + kFirst + " normal");
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(read[0] | read[1] << 8, 0x0158);
}

}  // namespace
