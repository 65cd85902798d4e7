#include "measure/sensor_bus_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/status.h"
#include "support/bus_fixture.h"
#include "support/device_bus.h"

namespace {

const RomCode kFirst = MakeRomCode(0x28, 0x000000000101ULL);
const RomCode kSecond = MakeRomCode(0x28, 0x000000000202ULL);
const RomCode kThird = MakeRomCode(0x28, 0x000000000303ULL);
const RomCode kAbsent = MakeRomCode(0x28, 0x000000000404ULL);

// The bytes the master sent at 115200 baud, eight slots a byte, between resets.
std::vector<std::vector<std::uint8_t>> Transactions(const ScriptedPort& port) {
  std::vector<std::vector<std::uint8_t>> out;
  int bits = 0;
  std::uint8_t byte = 0;
  for (const WrittenByte& w : port.written) {
    if (w.baud == 9600) {
      out.emplace_back();
      continue;
    }
    byte = static_cast<std::uint8_t>(byte >> 1 | (w.byte == 0xFF ? 0x80 : 0));
    if (++bits == 8) {
      out.back().push_back(byte);
      bits = 0;
    }
  }
  return out;
}

std::vector<std::uint8_t> MatchAndRead(const RomCode& code) {
  std::vector<std::uint8_t> bytes{0x55};
  for (const std::uint8_t byte : code) bytes.push_back(byte);
  bytes.push_back(0xBE);
  bytes.resize(bytes.size() + kScratchpadSize, 0xFF);
  return bytes;
}

}  // namespace

class SensorBusReadTest : public BusTest {};

TEST_F(SensorBusReadTest, OneConversionThenEachSensorByItsCode) {
  bus.Add(kFirst, -161);
  bus.Add(kSecond, 0x0191);
  bus.Add(kThird, 0);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Reading> readings = ReadSensors({kThird, kFirst, kSecond}, UseCurrentPort);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::milliseconds(1600));  // one wait, not three
  ASSERT_EQ(readings.size(), 3U);
  const std::int16_t raws[] = {0, -161, 0x0191};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(readings[i].kind, ReadingKind::Temperature) << i;
    EXPECT_EQ(readings[i].raw, raws[i]) << i;
  }
  for (const BusDevice& device : bus.devices) {
    EXPECT_EQ(device.conversions, 1);
    EXPECT_EQ(device.scratchpadReads, 1);
  }
  const std::vector<std::vector<std::uint8_t>> expected{
      {0xCC, 0x44}, MatchAndRead(kThird), MatchAndRead(kFirst), MatchAndRead(kSecond)};
  EXPECT_EQ(Transactions(Port()), expected);
}

TEST_F(SensorBusReadTest, EachSensorHasItsOwnVerdict) {
  bus.Add(kFirst, 0x0191);
  // Its CRC byte flipped: nine bytes, no valid block.
  bus.Add(kSecond).scratchpad[8] ^= 0xFF;
  bus.Add(kThird).scratchpad = Scratchpad{};  // nine zero bytes pass the CRC
  const std::vector<Reading> readings =
      ReadSensors({kFirst, kSecond, kAbsent, kThird}, UseCurrentPort);
  ASSERT_EQ(readings.size(), 4U);
  EXPECT_EQ(readings[0].kind, ReadingKind::Temperature);
  EXPECT_EQ(readings[1].kind, ReadingKind::CrcError);
  EXPECT_EQ(readings[1].status, StatusOk);
  // Nobody answers the absent code: the idle bus is no CRC error.
  EXPECT_EQ(readings[2].kind, ReadingKind::Failed);
  EXPECT_EQ(readings[2].status, StatusNoSensor);
  EXPECT_EQ(readings[3].kind, ReadingKind::CrcError);
}

TEST_F(SensorBusReadTest, ASensorRemovedAfterTheConversionIsNoSensor) {
  bus.Add(kFirst);
  bus.Add(kSecond);
  bus.beforeSlot = [](DeviceBus& b, int) {
    if (b.resets == 2) b.devices[1].present = false;
  };
  const std::vector<Reading> readings = ReadSensors({kFirst, kSecond}, UseCurrentPort);
  EXPECT_EQ(readings[0].kind, ReadingKind::Temperature);
  EXPECT_EQ(readings[1].kind, ReadingKind::Failed);
  EXPECT_EQ(readings[1].status, StatusNoSensor);
}

TEST_F(SensorBusReadTest, NoPresenceFailsEveryCodeWithoutAConversion) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Reading> readings = ReadSensors({kFirst, kSecond}, UseCurrentPort);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  ASSERT_EQ(readings.size(), 2U);
  for (const Reading& r : readings) {
    EXPECT_EQ(r.kind, ReadingKind::Failed);
    EXPECT_EQ(r.status, StatusNoSensor);
  }
  EXPECT_EQ(Port().written.size(), 1U);  // the reset alone
}

TEST_F(SensorBusReadTest, AMissingEchoIsAnExchangeErrorOfThatSensor) {
  bus.Add(kFirst);
  bus.Add(kSecond);
  // Past the conversion and the first sensor's read, the receive line goes.
  bus.noEchoFromSlot = 1 + 16 + 1 + 19 * 8 + 1 + 8 * 12;
  const std::vector<Reading> readings = ReadSensors({kFirst, kSecond}, UseCurrentPort);
  EXPECT_EQ(readings[0].kind, ReadingKind::Temperature);
  EXPECT_EQ(readings[1].kind, ReadingKind::CrcError);
  EXPECT_EQ(readings[1].status, StatusExchangeError);
}

TEST_F(SensorBusReadTest, PortNotOpenSendsNothing) {
  CloseSensorPort(UseCurrentPort);
  const std::vector<Reading> readings = ReadSensors({kFirst}, UseCurrentPort);
  ASSERT_EQ(readings.size(), 1U);
  EXPECT_EQ(readings[0].kind, ReadingKind::Failed);
  EXPECT_EQ(readings[0].status, StatusPortNotOpen);
  EXPECT_TRUE(Port().written.empty());
}

TEST_F(SensorBusReadTest, AStopCutsEveryReadingLeftShort) {
  bus.Add(kFirst);
  bus.Add(kSecond);
  // The stop comes in the middle of the first sensor's Match ROM.
  bus.beforeSlot = [](DeviceBus& b, int slot) {
    if (b.resets == 2 && slot == 1 + 16 + 1 + 20) RequestReadingStop();
  };
  const std::vector<Reading> readings = ReadSensors({kFirst, kSecond}, UseCurrentPort);
  ASSERT_EQ(readings.size(), 2U);
  EXPECT_EQ(readings[0].kind, ReadingKind::CutShort);
  EXPECT_EQ(readings[1].kind, ReadingKind::CutShort);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  // The byte under way ends; no other byte starts.
  EXPECT_EQ(Port().written.size(), 1U + 16U + 1U + 24U);
}

TEST_F(SensorBusReadTest, AStopDuringTheWaitEndsItAtOnce) {
  bus.Add(kFirst);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RequestReadingStop();
  });
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Reading> readings = ReadSensors({kFirst}, UseCurrentPort);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(readings[0].kind, ReadingKind::CutShort);
  EXPECT_EQ(bus.devices[0].scratchpadReads, 0);
}
