#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

struct DecodeCase {
  const char* label;
  std::string text;
  bool valid;
  std::size_t length;
  std::uint32_t code;  // checked only when valid
};

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, TakesOneCharacterOrItsMaximalSubpart) {
  const DecodeCase& c = GetParam();
  const Utf8Char got = DecodeUtf8At(c.text, 0);
  EXPECT_EQ(got.valid, c.valid);
  EXPECT_EQ(got.length, c.length);
  if (c.valid) {
    EXPECT_EQ(got.code, c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeUtf8Test,
    testing::Values(DecodeCase{"Ascii", "A", true, 1, 0x41},
                    DecodeCase{"Nul", std::string(1, '\0'), true, 1, 0},
                    DecodeCase{"TwoBytes", "\xC3\xA9x", true, 2, 0xE9},
                    DecodeCase{"ThreeBytes", "\xE2\x82\xAC", true, 3, 0x20AC},
                    DecodeCase{"FourBytes", "\xF0\x9F\x8C\xA1", true, 4, 0x1F321},
                    DecodeCase{"Highest", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
                    DecodeCase{"LoneContinuation", "\x80", false, 1, 0},
                    DecodeCase{"OverlongLead", "\xC0\xAF", false, 1, 0},
                    DecodeCase{"NoLeadAboveF4", "\xF5\x80\x80\x80", false, 1, 0},
                    DecodeCase{"OverlongThree", "\xE0\x9F\xBF", false, 1, 0},
                    DecodeCase{"Surrogate", "\xED\xA0\x80", false, 1, 0},
                    DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", false, 1, 0},
                    // The start of a character up to the byte that breaks it off.
                    DecodeCase{"CutAtEnd", "\xE2\x82", false, 2, 0},
                    DecodeCase{"BrokenByAscii", "\xF0\x9F\x8C" "A", false, 3, 0},
                    DecodeCase{"LeadAlone", "\xD0", false, 1, 0}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.label; });

// Decoding at an offset reads only from there.
TEST(DecodeUtf8At, StartsWhereItIsTold) {
  const std::string text = "a\xC3\xA9";
  const Utf8Char c = DecodeUtf8At(text, 1);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.length, 2u);
  EXPECT_EQ(c.code, 0xE9u);
}
