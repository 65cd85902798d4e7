// The program's CRC-8 and the test bus's own (tests/support/model_crc8.h),
// written apart, each held to the same published check values, and to each
// other on blocks of every length.
#include "measure/crc8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "support/model_crc8.h"

namespace {

struct CrcCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  int crc;
};

void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.what; }

// Check values a wrong polynomial, a wrong bit order or a wrong start value
// each miss.
const CrcCase kCheckValues[] = {
    // The catalogue's check value of CRC-8/MAXIM: ASCII "123456789".
    {"the catalogue's check", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
    // Maxim's application note example: family 02, serial 0000 0001 B81C.
    {"the application note's ROM code", {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
    // A DS18B20 (family 28): the code --help shows, 28FF4A1B03160473.
    {"a DS18B20's ROM code", {0x28, 0xFF, 0x4A, 0x1B, 0x03, 0x16, 0x04}, 0x73},
    // A DS18B20's scratchpad at power-on: +85 °C, TH 75, TL 70, 12 bits.
    {"the power-on scratchpad", {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0x1C},
    {"eight ones", std::vector<std::uint8_t>(8, 0xFF), 0xC9},
    {"eight zeros", std::vector<std::uint8_t>(8, 0x00), 0x00},
    {"nothing", {}, 0x00},
};

class Crc8Test : public testing::TestWithParam<CrcCase> {};

}  // namespace

TEST_P(Crc8Test, TheProgramsCrcGivesTheCheckValue) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(OneWireCrc8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.crc);
}

TEST_P(Crc8Test, TheTestBussCrcGivesTheCheckValue) {
  const CrcCase& c = GetParam();
  EXPECT_EQ(ModelCrc8(c.bytes.data(), c.bytes.size()), c.crc);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crc8Test, testing::ValuesIn(kCheckValues));

// Both on random blocks of the lengths a bus carries and more: a fault in
// either that the check values happen to miss shows here.
TEST(Crc8, TheProgramsAndTheTestBussAgreeOnEveryBlock) {
  std::mt19937 random(0x1D5B18);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(round % 25));
    for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(byte(random));
    ASSERT_EQ(OneWireCrc8(block.data(), static_cast<int>(block.size())),
              ModelCrc8(block.data(), block.size()))
        << "a block of " << block.size() << " bytes, round " << round;
  }
}

// The check values tell the right CRC from its likely wrong neighbours: the
// same polynomial taken most significant bit first, the polynomial of
// CRC-8/SMBUS reflected, and a start value of 0xFF. Each misses at least one.
TEST(Crc8, TheCheckValuesCatchAWrongPolynomialBitOrderOrStart) {
  struct Variant {
    const char* what;
    std::uint8_t (*crc)(const std::vector<std::uint8_t>& bytes);
  };
  const Variant variants[] = {
      {"most significant bit first",
       [](const std::vector<std::uint8_t>& bytes) {
         std::uint8_t crc = 0;
         for (const std::uint8_t b : bytes) {
           crc ^= b;
           for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>(crc & 0x80 ? crc << 1 ^ 0x31 : crc << 1);
         }
         return crc;
       }},
      {"x^8 + x^2 + x + 1 reflected",
       [](const std::vector<std::uint8_t>& bytes) {
         std::uint8_t crc = 0;
         for (const std::uint8_t b : bytes) {
           crc ^= b;
           for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>(crc & 1 ? crc >> 1 ^ 0xE0 : crc >> 1);
         }
         return crc;
       }},
      {"started at 0xFF",
       [](const std::vector<std::uint8_t>& bytes) {
         std::uint8_t crc = 0xFF;
         for (const std::uint8_t b : bytes) {
           crc ^= b;
           for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>(crc & 1 ? crc >> 1 ^ 0x8C : crc >> 1);
         }
         return crc;
       }},
  };
  for (const Variant& v : variants) {
    int missed = 0;
    for (const CrcCase& c : kCheckValues) missed += v.crc(c.bytes) != c.crc ? 1 : 0;
    EXPECT_GT(missed, 0) << v.what << " passes every check value";
  }
}

TEST(Crc8, NegativeLengthReadsNothing) {
  const std::uint8_t byte = 0x55;
  // A single nonzero byte has a nonzero CRC, so reading it would show in the result.
  EXPECT_EQ(OneWireCrc8(&byte, -3), 0);
}

// What a reader checks: a block followed by its own CRC comes to zero.
TEST(Crc8, BlockWithItsOwnCrcAppendedGivesZero) {
  std::vector<std::uint8_t> block{0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};
  block.push_back(static_cast<std::uint8_t>(OneWireCrc8(block.data(), 8)));
  EXPECT_EQ(OneWireCrc8(block.data(), 9), 0);
  EXPECT_EQ(ModelCrc8(block.data(), block.size()), 0);
}
