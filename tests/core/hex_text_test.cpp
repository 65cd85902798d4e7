#include "platform/hex_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(HexTextTest, ABytesTwoDigitsHighFirstInEitherCase) {
  struct Case {
    std::uint8_t byte;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {{0x00, "00", "00"}, {0x09, "09", "09"}, {0x0A, "0A", "0a"},
                        {0xA0, "A0", "a0"}, {0x1F, "1F", "1f"}, {0xFF, "FF", "ff"}};
  for (const Case& c : cases) {
    std::string upper = "<";
    std::string lower = "<";
    AppendHexByte(upper, c.byte);
    AppendHexByte(lower, c.byte, HexLetters::Lower);
    EXPECT_EQ(upper, std::string("<") + c.upper) << int{c.byte};
    EXPECT_EQ(lower, std::string("<") + c.lower) << int{c.byte};
  }
}

TEST(HexTextTest, AnEscapeIsBackslashXAndTwoUpperCaseDigits) {
  std::string out = "a";
  AppendHexEscape(out, 0x1B);
  AppendHexEscape(out, 0x9b);
  EXPECT_EQ(out, "a\\x1B\\x9B");
}

// Every character: the sixteen digits of each case read back as their value,
// anything else, a sign or a letter past F included, as none.
TEST(HexTextTest, EachDigitReadsBackAndNothingElseDoes) {
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    int expected = -1;
    for (unsigned value = 0; value < 16; ++value) {
      if (c == HexDigit(value) || c == HexDigit(value, HexLetters::Lower)) {
        expected = static_cast<int>(value);
      }
    }
    EXPECT_EQ(HexDigitValue(c), expected) << code;
  }
  EXPECT_EQ(HexDigitValue('G'), -1);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('0'), 0);
}
