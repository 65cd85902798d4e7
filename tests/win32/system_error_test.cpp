// The system's words for an error, as they go into the program's UTF-8
// messages.
#include <gtest/gtest.h>

#include "platform/utf8.h"
#include "platform/win32/system_error.h"

namespace {

bool IsUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

}  // namespace

TEST(SystemErrorText, KnownErrorsAreOneTrimmedLineOfUtf8) {
  for (const DWORD error : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                            DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_BROKEN_PIPE}}) {
    const std::string text = SystemErrorText(error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.rfind("system error ", 0), std::string::npos) << text;
    EXPECT_TRUE(IsUtf8(text)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(std::string(". ").find(text.back()), std::string::npos) << text;
  }
}

TEST(SystemErrorText, AnErrorWithoutWordsIsNamedByItsNumber) {
  EXPECT_EQ(SystemErrorText(0x2000FFFF), "system error 536936447");
}
