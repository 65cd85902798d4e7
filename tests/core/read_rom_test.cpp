#include "measure/read_rom.h"

#include <gtest/gtest.h>

#include "base/status.h"
#include "support/bus_fixture.h"
#include "support/device_bus.h"

namespace {

const RomCode kFirst = MakeRomCode(0x28, 0x0000A1B2C3D4ULL);
const RomCode kSecond = MakeRomCode(0x28, 0x000000000202ULL);
// Left unchanged where no code is learned.
const RomCode kUntouched{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

}  // namespace

class ReadRomTest : public BusTest {};

TEST_F(ReadRomTest, OneDeviceGivesItsCode) {
  bus.Add(kFirst);
  RomCode code = kUntouched;
  ASSERT_TRUE(ReadRomCode(code, UseCurrentPort).done());
  EXPECT_EQ(RomCodeText(code), RomCodeText(kFirst));
  EXPECT_EQ(bus.resets, 1);
}

TEST_F(ReadRomTest, NoCodeWhereNoneIsTheOneDevicesOwn) {
  struct Case {
    const char* what;
    std::vector<RomCode> devices;
    bool stuckLow;
  };
  const Case cases[] = {
      {"an empty bus", {}, false},
      // Their codes ANDed: the CRC fails.
      {"two devices at once", {kFirst, kSecond}, false},
      // Zeros pass the CRC-8, but are no code.
      {"a bus held low", {kFirst}, true},
  };
  for (const Case& c : cases) {
    bus.devices.clear();
    for (const RomCode& rom : c.devices) bus.Add(rom);
    bus.stuckLow = c.stuckLow;
    RomCode code = kUntouched;
    EXPECT_FALSE(ReadRomCode(code, UseCurrentPort).done()) << c.what;
    EXPECT_EQ(code, kUntouched) << c.what;
  }
}

TEST_F(ReadRomTest, AClosedPortIsTold) {
  SerialClose(-1);
  RomCode code = kUntouched;
  EXPECT_EQ(ReadRomCode(code, UseCurrentPort).status, StatusPortNotOpen);
}

TEST_F(ReadRomTest, TheCommandAndTheCodeGoInOneBlock) {
  bus.Add(kFirst);
  RomCode code{};
  ASSERT_TRUE(ReadRomCode(code, UseCurrentPort).done());
  // The reset, then one write of the command's 8 slots and the code's 64.
  EXPECT_EQ(Port().writes, 2);
  EXPECT_EQ(Port().written.size(), 1U + 8U + 64U);
}
