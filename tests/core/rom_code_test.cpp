#include "measure/rom_code.h"

#include <gtest/gtest.h>

namespace {

// A DS18B20 code: family 0x28 first, the CRC of the other seven bytes last.
const RomCode kCode{0x28, 0xFF, 0x4A, 0x1B, 0x03, 0x16, 0x04, 0x73};

}  // namespace

TEST(RomCodeTest, TextIsTheBusOrderInUpperCaseHex) {
  EXPECT_EQ(RomCodeText(kCode), "28FF4A1B03160473");
}

TEST(RomCodeTest, ParsesEitherCaseAndRejectsAnythingElse) {
  RomCode parsed{};
  ASSERT_TRUE(ParseRomCode("28ff4a1B03160473", parsed));
  EXPECT_EQ(parsed, kCode);
  for (const char* bad : {"", "28FF4A1B0316045", "28FF4A1B0316045C0", "28FF4A1B0316045G",
                          "28-FF4A1B0316045", " 28FF4A1B03160473"}) {
    RomCode untouched = kCode;
    EXPECT_FALSE(ParseRomCode(bad, untouched)) << bad;
    EXPECT_EQ(untouched, kCode) << bad;
  }
}

TEST(RomCodeTest, ValidWhenByteSevenIsTheCrcOfTheOthers) {
  const auto withCrc = [](std::uint8_t crc) {
    RomCode code{0x28, 0x8D, 0x7C, 0x6B, 0x5A, 0x01, 0x00, crc};
    return code;
  };
  int valid = 0;
  for (int crc = 0; crc < 256; ++crc) valid += RomCodeValid(withCrc(static_cast<std::uint8_t>(crc)));
  EXPECT_EQ(valid, 1);
  EXPECT_TRUE(RomCodeValid(kCode));
  // A bus held low reads all zeros, whose CRC matches.
  EXPECT_FALSE(RomCodeValid(RomCode{}));
}
