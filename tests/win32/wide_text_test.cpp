// The portable UTF-8 texts and the UTF-16 of the wide window functions.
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
