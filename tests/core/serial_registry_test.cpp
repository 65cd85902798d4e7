#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/serial.h"
#include "support/core_fixture.h"

namespace {

PortId OpenAs(PortId number, const char* name) {
  return SerialOpen(number, name, LineSettings{115200, 0, 8, 1.0, 1, 24, 24});
}

}  // namespace

class SerialRegistryTest : public CoreTest {};

TEST_F(SerialRegistryTest, AllocatedIdsAvoidReservedValuesAndFixedNumbersInUse) {
  scripted::Add("FIXED");
  // Occupy the numbers an allocator would most likely hand out next.
  std::set<PortId> fixed;
  for (PortId number : {1, 2, 1000, 1001, 1002}) {
    scripted::Add("F" + std::to_string(number));
    ASSERT_NE(OpenAs(number, ("F" + std::to_string(number)).c_str()), 0);
    fixed.insert(number);
  }
  std::set<PortId> allocated;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "A" + std::to_string(i);
    scripted::Add(name);
    const PortId id = OpenAs(AnyPort, name.c_str());
    ASSERT_NE(id, 0);
    EXPECT_NE(id, -1);
    EXPECT_NE(id, UseCurrentPort);
    EXPECT_EQ(fixed.count(id), 0U) << id;
    EXPECT_TRUE(allocated.insert(id).second) << "handed out twice: " << id;
    EXPECT_TRUE(SerialIsOpen(id));
  }
}

TEST_F(SerialRegistryTest, FixedNumberReplacesThePortRegisteredUnderIt) {
  ScriptedPort& first = scripted::Add("COM1");
  ScriptedPort& second = scripted::Add("COM2");
  EXPECT_NE(OpenAs(0, "COM1"), 0);  // number 0 is a valid fixed number
  EXPECT_TRUE(first.open);
  EXPECT_NE(OpenAs(0, "COM2"), 0);
  EXPECT_FALSE(first.open);
  EXPECT_TRUE(second.open);
  const std::uint8_t byte = 0x5A;
  EXPECT_EQ(SerialWrite(0, &byte, 1), 1);
  EXPECT_EQ(second.written.size(), 1U);
  EXPECT_TRUE(first.written.empty());
}

TEST_F(SerialRegistryTest, FailedOpenLeavesNothingRegistered) {
  ScriptedPort& missing = scripted::Add("COM4");
  missing.refuseOpen = true;
  EXPECT_EQ(OpenAs(AnyPort, "COM4"), 0);
  EXPECT_EQ(OpenAs(5, "COM4"), 0);
  EXPECT_FALSE(SerialIsOpen(5));
  EXPECT_EQ(OpenAs(AnyPort, "NOSUCH"), 0);
  EXPECT_EQ(OpenAs(-7, "COM4"), 0);  // neither a fixed number nor AnyPort
}

TEST_F(SerialRegistryTest, CloseMinusOneClosesEveryPortAndUnknownIdsAreIgnored) {
  ScriptedPort& a = scripted::Add("COM1");
  ScriptedPort& b = scripted::Add("COM2");
  const PortId id = OpenAs(AnyPort, "COM1");
  ASSERT_NE(OpenAs(2, "COM2"), 0);
  SerialClose(12345);
  SerialClose(UseCurrentPort);
  EXPECT_TRUE(a.open && b.open);
  SerialClose(-1);
  EXPECT_FALSE(a.open);
  EXPECT_FALSE(b.open);
  EXPECT_FALSE(SerialIsOpen(id));
  EXPECT_FALSE(SerialIsOpen(2));
}

TEST_F(SerialRegistryTest, OperationsOnPortsThatAreNotOpen) {
  for (PortId port : {PortId{-1}, UseCurrentPort, PortId{0}, PortId{77}, PortId{INT32_MIN}}) {
    std::uint8_t byte = 0;
    EXPECT_FALSE(SerialIsOpen(port)) << port;
    EXPECT_EQ(SerialInputCount(port), 0) << port;
    EXPECT_EQ(SerialRead(port, &byte, 1), 0) << port;
    EXPECT_EQ(SerialWrite(port, &byte, 1), 0) << port;
    EXPECT_EQ(SerialHandle(port), 0) << port;
    EXPECT_FALSE(SerialSetControlLine(port, ControlLine::Dtr, true)) << port;
  }
  EXPECT_FALSE(SerialChangeBaudRate(0, 9600));
}

TEST_F(SerialRegistryTest, LookupsAreSafeWhileAnotherThreadOpensAndCloses) {
  for (int i = 0; i < 4; ++i) scripted::Add("COM" + std::to_string(i));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (PortId id = 0; id < 4; ++id) {
        if (SerialIsOpen(id)) SerialInputCount(id);
        SerialHandle(id);
      }
    }
  });
  for (int round = 0; round < 500; ++round) {
    const PortId id = round % 4;
    OpenAs(id, ("COM" + std::to_string(id)).c_str());
    if (round % 3 == 0) SerialClose(id);
  }
  done = true;
  reader.join();
  SerialClose(-1);
  for (PortId id = 0; id < 4; ++id) EXPECT_FALSE(SerialIsOpen(id));
}
