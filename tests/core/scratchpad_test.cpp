#include "measure/scratchpad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/clock.h"
#include "support/bus_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Scratchpad kUntouched{1, 2, 3, 4, 5, 6, 7, 8, 9};
const RomCode kSensor = MakeRomCode(0x28, 0x000000000101ULL);

std::vector<std::uint8_t> Bytes9600(const ScriptedPort& port) {
  std::vector<std::uint8_t> out;
  for (const WrittenByte& w : port.written) {
    if (w.baud == 9600) out.push_back(w.byte);
  }
  return out;
}

}  // namespace

// The one sensor on COM3, addressed by Skip ROM.
class ScratchpadTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    bus.Add(kSensor);
  }

  BusDevice& Sensor() { return bus.devices[0]; }
};

TEST_F(ScratchpadTest, FullTransactionReadsTheNineBytes) {
  Sensor().scratchpad = ScratchpadFor(-401);
  ScriptedPort& port = Port();
  Scratchpad buffer = kUntouched;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(buffer, Sensor().scratchpad);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(bus.resets, 2);
  EXPECT_EQ(Sensor().commands, (Bytes{0xCC, 0x44, 0xCC, 0xBE}));
  EXPECT_EQ(Bytes9600(port), (Bytes{0xF0, 0xF0}));
  // Two resets, 4 command bytes and 9 reads of 8 slots each.
  EXPECT_EQ(port.written.size(), 2U + 13U * 8U);
}

TEST_F(ScratchpadTest, PortNotOpenTouchesNothing) {
  ScriptedPort& port = Port();
  CloseSensorPort(UseCurrentPort);
  port.Receive({0xAA});
  Scratchpad buffer = kUntouched;
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_EQ(buffer, kUntouched);
  EXPECT_TRUE(port.written.empty());
  EXPECT_EQ(port.input.size(), 1U);
}

TEST_F(ScratchpadTest, NoDeviceStopsAfterTheFirstResetWithoutTheConversionWait) {
  Sensor().present = false;
  ScriptedPort& port = Port();
  Scratchpad buffer = kUntouched;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusNoSensor);
  EXPECT_EQ(buffer, kUntouched);
  EXPECT_EQ(port.written, (std::vector<WrittenByte>{{9600, 0xF0}}));
  // The reset's time-out passes on the fake clock; the conversion wait would not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(ScratchpadTest, SecondResetFailingStopsAfterTheConversion) {
  ScriptedPort& port = Port();
  port.echo = [this](std::uint8_t written, int baud) {
    if (baud == 9600 && bus.resets == 1) Sensor().present = false;  // unplugged while converting
    return bus(written, baud);
  };
  Scratchpad buffer = kUntouched;
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusNoSensor);
  EXPECT_EQ(buffer, kUntouched);
  EXPECT_EQ(Sensor().commands, (Bytes{0xCC, 0x44}));
}

TEST_F(ScratchpadTest, BaudFailureStopsTheTransaction) {
  ScriptedPort& port = Port();
  port.refuseBaud = 9600;
  Scratchpad buffer = kUntouched;
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusBaudError);
  EXPECT_TRUE(port.written.empty());
}

TEST_F(ScratchpadTest, AFailedReadLeavesFFAndTheRestIsStillRead) {
  ScriptedPort& port = Port();
  int readSlots = 0;
  port.echo = [&](std::uint8_t written, int baud) {
    const bool reading = Sensor().commands.size() == 4 && baud == 115200;
    Bytes echo = bus(written, baud);
    if (reading && ++readSlots == 3 * 8 + 3) echo.clear();  // third slot of byte 3
    return echo;
  };
  Scratchpad buffer = kUntouched;
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 1);
  EXPECT_EQ(buffer[3], 0xFF);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(buffer[i], Sensor().scratchpad[i]) << i;
  // Two resets, four commands, then every slot of the nine reads but the five
  // left unsent after the failure.
  EXPECT_EQ(port.written.size(), 2U + 4U * 8U + 9U * 8U - 5U);
}

TEST_F(ScratchpadTest, LastReadFailingLeavesItsStatus) {
  ScriptedPort& port = Port();
  int readSlots = 0;
  port.echo = [&](std::uint8_t written, int baud) {
    const bool reading = Sensor().commands.size() == 4 && baud == 115200;
    if (reading && ++readSlots == 8 * 8 + 1) return Bytes{};
    return bus(written, baud);
  };
  Scratchpad buffer{};
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 1);
  EXPECT_EQ(buffer[8], 0xFF);
  EXPECT_EQ(GetLastStatus(), StatusExchangeError);
}

TEST_F(ScratchpadTest, APendingStopCutsTheTransactionShortWithStatusOk) {
  ScriptedPort& port = Port();
  LastStatus = StatusNoSensor;
  RequestReadingStop();
  Scratchpad buffer = kUntouched;
  EXPECT_EQ(ReadScratchpad(buffer, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(buffer, kUntouched);
  EXPECT_TRUE(port.written.empty());
}
