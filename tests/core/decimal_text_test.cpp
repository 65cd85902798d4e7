#include "platform/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr std::int32_t kUnset = -7;

struct DigitsCase {
  std::string text;
  std::int32_t min;
  std::int32_t max;
  bool read;
  std::int32_t value;  // when read
};

}  // namespace

// A count or a port number: digits alone, all of the text, within its range.
TEST(DecimalTextTest, DigitsAloneWithinTheirRange) {
  const DigitsCase cases[] = {
      {"1", 1, 10, true, 1},
      {"10", 1, 10, true, 10},
      {"007", 0, 10, true, 7},
      {"2147483647", 0, 2147483647, true, 2147483647},
      {"0", 1, 10, false, 0},
      {"11", 1, 10, false, 0},
      {"2147483648", 0, 2147483647, false, 0},
      {"", 0, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {"-1", -5, 10, false, 0},
      {"-0", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"1.0", 0, 10, false, 0},
      {"1e1", 0, 100, false, 0},
      {"0x1", 0, 10, false, 0},
      {"٣", 0, 10, false, 0},  // an Arabic-Indic three: a digit, but not ours
  };
  for (const DigitsCase& c : cases) {
    std::int32_t out = kUnset;
    EXPECT_EQ(ParseDigits(c.text, c.min, c.max, out), c.read) << '"' << c.text << '"';
    EXPECT_EQ(out, c.read ? c.value : kUnset) << '"' << c.text << "\": untouched on failure";
  }
}

TEST(DecimalTextTest, ASignedWholeNumberTakesAMinusButNoPlus) {
  const struct {
    std::string text;
    bool read;
    int value;
  } cases[] = {
      {"0", true, 0},     {"-12", true, -12}, {"250", true, 250}, {"+3", false, 0},
      {"", false, 0},     {"-", false, 0},    {"3 ", false, 0},   {"3.5", false, 0},
      {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    int out = kUnset;
    EXPECT_EQ(ParseSignedDecimal(c.text, out), c.read) << '"' << c.text << '"';
    EXPECT_EQ(out, c.read ? c.value : kUnset) << '"' << c.text << '"';
  }
}

// A temperature: a fraction and an exponent too, read in the C locale (a
// decimal comma is no part of the number).
TEST(DecimalTextTest, AFractionReadsWholeOrNotAtAll) {
  const struct {
    std::string text;
    bool read;
    double value;
  } cases[] = {
      {"22.5", true, 22.5},  {"-10.125", true, -10.125}, {"1e2", true, 100.0},
      {".5", true, 0.5},     {"22,5", false, 0},         {"+22.5", false, 0},
      {"22.5C", false, 0},   {"", false, 0},             {" 22.5", false, 0},
  };
  for (const auto& c : cases) {
    double out = kUnset;
    EXPECT_EQ(ParseSignedDecimal(c.text, out), c.read) << '"' << c.text << '"';
    EXPECT_EQ(out, c.read ? c.value : kUnset) << '"' << c.text << '"';
  }
  // Not numbers a caller's range takes, but from_chars reads them: the range
  // check after it is the caller's.
  double out = 0;
  ASSERT_TRUE(ParseSignedDecimal("nan", out));
  EXPECT_TRUE(std::isnan(out));
}
