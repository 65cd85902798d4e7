// The portable UTF-8 texts and the UTF-16 of the wide window, file and
// command-line functions.
#include <gtest/gtest.h>

#include "platform/win32/wide_text.h"

TEST(WideText, RoundTripsTheProgramsTexts) {
  struct Case {
    const char* utf8;
    const wchar_t* utf16;
  };
  // In the degree case the literal is split before C, since a hex escape takes every hex digit
  // that follows and would read \x00B0C. The last case, U+1F321, lies above U+FFFF: four UTF-8
  // bytes against the surrogate pair D83C DF21.
  for (const Case c : {Case{"", L""}, Case{"COM10", L"COM10"},
                       Case{"DS18B20 - термометр", L"DS18B20 - \x0442\x0435\x0440\x043C\x043E\x043C\x0435\x0442\x0440"},
                       Case{"-25.1 °C", L"-25.1 \x00B0" L"C"},
                       Case{"Ошибка изменения скорости порта",
                            L"\x041E\x0448\x0438\x0431\x043A\x0430 \x0438\x0437\x043C\x0435\x043D\x0435\x043D"
                            L"\x0438\x044F \x0441\x043A\x043E\x0440\x043E\x0441\x0442\x0438 \x043F\x043E\x0440"
                            L"\x0442\x0430"},
                       Case{"\xF0\x9F\x8C\xA1", L"\xD83C\xDF21"}}) {
    // Each direction is compared with a fixed literal, so matching errors in the two conversions
    // can't cancel out.
    EXPECT_EQ(Utf8ToWide(c.utf8), std::wstring(c.utf16)) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.utf16), std::string(c.utf8)) << c.utf8;
  }
}

// Each length of UTF-8 at both its ends, and the names and paths a user
// gives the reader in any script.
TEST(WideText, EveryLengthOfCharacterAtItsBounds) {
  struct Case {
    const char* utf8;
    const wchar_t* utf16;
  };
  for (const Case c : {Case{"\x01", L"\x0001"}, Case{"\x7F", L"\x007F"},
                       Case{"\xC2\x80", L"\x0080"}, Case{"\xDF\xBF", L"\x07FF"},
                       Case{"\xE0\xA0\x80", L"\x0800"}, Case{"\xED\x9F\xBF", L"\xD7FF"},
                       Case{"\xEE\x80\x80", L"\xE000"}, Case{"\xEF\xBF\xBF", L"\xFFFF"},
                       Case{"\xF0\x90\x80\x80", L"\xD800\xDC00"},
                       Case{"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
                       Case{"28FF=Кухня", L"28FF=\x041A\x0443\x0445\x043D\x044F"},
                       Case{"C:\\温度\\读数.csv", L"C:\\\x6E29\x5EA6\\\x8BFB\x6570.csv"},
                       Case{"Ёж ё", L"\x0401\x0436 \x0451"}}) {
    EXPECT_EQ(Utf8ToWide(c.utf8), std::wstring(c.utf16)) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.utf16), std::string(c.utf8)) << c.utf8;
  }
}

// What is no text in one form arrives in the other as U+FFFD for the broken
// part, with the text around it kept: a name is never cut short or dropped.
TEST(WideText, BrokenTextKeepsItsNeighbours) {
  struct Wide {
    const wchar_t* utf16;
    const char* utf8;
  };
  for (const Wide c : {Wide{L"a\xD800z", "a\xEF\xBF\xBDz"}, Wide{L"a\xDC00z", "a\xEF\xBF\xBDz"},
                       Wide{L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    EXPECT_EQ(WideToUtf8(c.utf16), std::string(c.utf8));
  }
  struct Narrow {
    const char* utf8;
    const wchar_t* utf16;
  };
  for (const Narrow c : {Narrow{"a\xFFz", L"a\xFFFDz"}, Narrow{"a\x80z", L"a\xFFFDz"},
                         Narrow{"\xD0", L"\xFFFD"}}) {
    EXPECT_EQ(Utf8ToWide(c.utf8), std::wstring(c.utf16)) << c.utf8;
  }
}

TEST(WideText, ArgumentsLeaveOutTheProgramsNameAndKeepTheirOrder) {
  const wchar_t* const arguments[] = {L"C:\\\x0442\\ds18b20-read.exe", L"COM3", L"--name",
                                      L"28FF=\x041A\x0443\x0445\x043D\x044F", L"",
                                      L"--output=\x6E29\x5EA6.csv", nullptr};
  EXPECT_EQ(ArgumentsAsUtf8(6, arguments),
            (std::vector<std::string>{"COM3", "--name", "28FF=Кухня", "", "--output=温度.csv"}));
  EXPECT_EQ(ArgumentsAsUtf8(1, arguments), std::vector<std::string>());
}
