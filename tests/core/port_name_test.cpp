/*
 * Checks the conversions between COM port names and numbers, including the text that must be
 * rejected with an empty string.
 */
#include "platform/port_name.h"

#include <gtest/gtest.h>

#include <string>

struct NameCase {
  const char* text;
  const char* canonical;  // "" when text is no port name
  const char* digits;     // "" unless text is already canonical
};

class PortNameTest : public testing::TestWithParam<NameCase> {};

// The number has to fit a signed 32-bit integer: 2147483647 passes and 2147483648 does not. COM01
// is refused, which keeps one spelling for each number. The name com7 has a canonical form but
// yields no digits, since it is not written that way itself.
TEST_P(PortNameTest, ReadsComNamesOneWay) {
  const NameCase& c = GetParam();
  EXPECT_EQ(CanonicalPortName(c.text), c.canonical);
  EXPECT_EQ(PortNumberDigits(c.text), c.digits);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    testing::Values(NameCase{"COM0", "COM0", "0"}, NameCase{"COM10", "COM10", "10"},
                    NameCase{"com7", "COM7", ""}, NameCase{"CoM7", "COM7", ""},
                    NameCase{"COM2147483647", "COM2147483647", "2147483647"},
                    NameCase{"COM2147483648", "", ""}, NameCase{"COM01", "", ""},
                    NameCase{"COM-1", "", ""}, NameCase{"COM+1", "", ""}, NameCase{"COM", "", ""},
                    NameCase{"COM1 ", "", ""}, NameCase{"LPT1", "", ""}, NameCase{"", "", ""}));

// What the window's list writes is what the reader and the mapping accept unchanged.
TEST(PortNameOfNumber, WritesCanonicalNames) {
  for (const int number : {0, 1, 10, 255}) {
    const std::string name = PortNameOfNumber(number);
    // Number 10 gives COM10, which must come back unchanged and yield the digits 10.
    EXPECT_EQ(CanonicalPortName(name), name);
    EXPECT_EQ(PortNumberDigits(name), std::to_string(number));
  }
  EXPECT_EQ(PortNameOfNumber(3), "COM3");
}
