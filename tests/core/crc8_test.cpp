/*
 * Checks OneWireCrc8 against fixed vectors, for a negative length, and for the zero that a block
 * followed by its own CRC must give.
 */
#include "measure/crc8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

struct CrcCase {
  std::vector<std::uint8_t> bytes;
  int crc;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case as hex bytes and
// the expected CRC.
void PrintTo(const CrcCase& c, std::ostream* os) {
  *os << std::hex;
  for (const std::uint8_t byte : c.bytes) *os << int{byte} << ' ';
  *os << "-> " << c.crc;
}

class Crc8Test : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc8Test, MatchesMaximVectors) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(OneWireCrc8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.crc);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Crc8Test,
    testing::Values(CrcCase{{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
                    CrcCase{std::vector<std::uint8_t>(8, 0x00), 0x00},
                    CrcCase{std::vector<std::uint8_t>(8, 0xFF), 0xC9},
                    CrcCase{{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
                    // A ROM code's CRC over family and serial, as printed on datasheets.
                    CrcCase{{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
                    CrcCase{{}, 0x00}));

TEST(Crc8, NegativeLengthReadsNothing) {
  const std::uint8_t byte = 0x55;
  // A single nonzero byte has a nonzero CRC, so reading it would show in the result.
  EXPECT_EQ(OneWireCrc8(&byte, -3), 0);
}

TEST(Crc8, BlockWithItsOwnCrcAppendedGivesZero) {
  std::vector<std::uint8_t> block{0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};
  block.push_back(static_cast<std::uint8_t>(OneWireCrc8(block.data(), 8)));
  // The ninth byte is the CRC of the first eight, so a receiver can test a whole block for zero
  // instead of comparing.
  EXPECT_EQ(OneWireCrc8(block.data(), 9), 0);
}
