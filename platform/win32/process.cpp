#include "platform/process.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

std::string ProgramFilePath() {
  // Long paths may exceed MAX_PATH; grow until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return WideToUtf8(path);
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

bool SetWorkingDirectory(const std::string& directory) {
  return SetCurrentDirectoryW(Utf8ToWide(directory).c_str()) != 0;
}

// Setting.ini lives beside the program, which start-up makes the working
// directory.
std::optional<std::string> SettingsFolder() { return std::string(); }

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return WideToUtf8(std::wstring(name, size));
}
