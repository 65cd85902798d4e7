#include "platform/win32/system_error.h"

#include "platform/win32/wide_text.h"

// Asked for wide: an 8-bit message would come in the ANSI code page, not the
// UTF-8 the rest of a message is in.
std::string SystemErrorText(DWORD error) {
  wchar_t text[256] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                      text, sizeof text / sizeof text[0], nullptr);
  std::string message = WideToUtf8(std::wstring(text, length));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : message;
}
