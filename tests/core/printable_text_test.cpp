/*
 * Compares what PrintableText returns, byte for byte, with an expected string. Well-formed UTF-8
 * text must pass unchanged, while control characters and the bytes of ill-formed sequences must
 * come out as a backslash, an x and two upper-case hex digits.
 */
#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

struct PrintableCase {
  const char* label;
  // A std::string, not a char pointer, because the Nul case has a zero byte inside: its explicit
  // length of 5 keeps the M3 that follows.
  std::string text;
  std::string shown;
};

class PrintableTextTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTextTest, ControlAndInvalidBytesAreEscaped) {
  EXPECT_EQ(PrintableText(GetParam().text), GetParam().shown);
}

// C1Csi is well-formed UTF-8 but encodes a control character, so both of its bytes are escaped;
// its literal is split because the hex escape would otherwise swallow the digits 31.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    testing::Values(
        PrintableCase{"Plain", "COM3 /dev/ttyUSB0", "COM3 /dev/ttyUSB0"},
        PrintableCase{"Cyrillic", "Порт открыт", "Порт открыт"},
        PrintableCase{"FourByteUtf8", "\xF0\x9F\x8C\xA1", "\xF0\x9F\x8C\xA1"},
        PrintableCase{"EscapeSequence", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        PrintableCase{"Nul", std::string("CO\0M3", 5), "CO\\x00M3"},
        PrintableCase{"LineEnds", "a\r\nb\t", "a\\x0D\\x0Ab\\x09"},
        PrintableCase{"Delete", "x\x7f", "x\\x7F"},
        PrintableCase{"C1Csi", "\xC2\x9B" "31m", "\\xC2\\x9B31m"},
        PrintableCase{"NoBreakSpaceStays", "\xC2\xA0", "\xC2\xA0"},
        PrintableCase{"Latin1Byte", "caf\xE9", "caf\\xE9"},
        PrintableCase{"CutSequence", "\xD0", "\\xD0"},
        PrintableCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
        PrintableCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        PrintableCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const testing::TestParamInfo<PrintableCase>& param) { return param.param.label; });
