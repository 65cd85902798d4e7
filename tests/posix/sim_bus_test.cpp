// A bus of several virtual sensors on the real termios device: the search,
// the one-conversion reads and the merged Skip ROM read, against ds18b20-sim.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "link/serial_link.h"
#include "link/slot_block.h"
#include "platform/clock.h"
#include "measure/reading.h"
#include "measure/rom_search.h"
#include "measure/scratchpad.h"
#include "measure/sensor_bus_read.h"
#include "platform/serial.h"
#include "sim_process.h"

namespace {

// How a search ended, in one word a case can name.
enum class Ended { Complete, NoDevice, DeviceLeft, NoEnd, Shorted, Failed, CutShort };
Ended EndOf(const SearchResult& result) {
  if (result.note == SearchNote::DeviceLeft) return Ended::DeviceLeft;
  if (result.note == SearchNote::NoEnd) return Ended::NoEnd;
  if (result.note == SearchNote::Shorted) return Ended::Shorted;
  if (result.outcome.kind == Outcome::Kind::CutShort) return Ended::CutShort;
  if (result.outcome.done()) return Ended::Complete;
  return result.outcome.status == StatusNoSensor ? Ended::NoDevice : Ended::Failed;
}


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
