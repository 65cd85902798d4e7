#include "platform/console.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace {

// A console shows UTF-16 as it is, whatever its code page; anything else (a
// file, a pipe) gets UTF-8 with CR LF line ends, as the C runtime's text mode
// would write them, unless lineEndsAsGiven.
bool WriteAll(DWORD which, const std::string& text, bool lineEndsAsGiven = false) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Utf8ToWide(text);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                         &written, nullptr) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }
  std::string bytes;
  for (const char c : text) {
    if (c == '\n' && !lineEndsAsGiven) bytes += '\r';
    bytes += c;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool ConsoleWriteOut(const std::string& text) { return WriteAll(STD_OUTPUT_HANDLE, text); }
bool ConsoleWriteError(const std::string& text) { return WriteAll(STD_ERROR_HANDLE, text); }
bool ConsoleWriteOutUnchanged(const std::string& text) {
  return WriteAll(STD_OUTPUT_HANDLE, text, true);
}
