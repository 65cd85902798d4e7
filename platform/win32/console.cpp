#include "platform/console.h"

#include <windows.h>

#include "platform/stop_watch.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide_text.h"

namespace {

WriteResult Failure(DWORD error) {
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return {WriteOutcome::Gone, {}};
  // A stop cancels a write that a full pipe holds (see stop_watch.cpp).
  if (error == ERROR_OPERATION_ABORTED && StopRequestStatus() != 0) {
    return {WriteOutcome::Stopped, {}};
  }
  return {WriteOutcome::Failed, SystemErrorText(error)};
}

WriteResult WriteConsoleText(HANDLE handle, const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                       &written, nullptr)) {
      return Failure(GetLastError());
    }
    if (written == 0) return Failure(ERROR_WRITE_FAULT);
    done += written;
  }
  return {};
}

WriteResult WriteBytes(HANDLE handle, const std::string& text, bool lineEndsAsGiven) {
  std::string bytes;
  for (const char c : text) {
    if (c == '\n' && !lineEndsAsGiven) bytes += '\r';
    bytes += c;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return Failure(GetLastError());
    }
    if (written == 0) return Failure(ERROR_WRITE_FAULT);
    done += written;
  }
  return {};
}

// A console shows UTF-16 as it is, whatever its code page; anything else (a
// file, a pipe) gets UTF-8 with CR LF line ends, as the C runtime's text mode
// would write them, unless lineEndsAsGiven.
WriteResult WriteAll(HANDLE handle, const std::string& text, bool lineEndsAsGiven = false) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Failure(ERROR_INVALID_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? WriteConsoleText(handle, text)
                                       : WriteBytes(handle, text, lineEndsAsGiven);
}

}  // namespace

WriteResult ConsoleWriteOut(const std::string& text) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

WriteResult ConsoleWriteOutUnchanged(const std::string& text) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text, true);
}

bool ConsoleWriteError(const std::string& text) {
  return WriteAll(GetStdHandle(STD_ERROR_HANDLE), text).outcome == WriteOutcome::Written;
}

// A pipe tells that its reader has gone only to a write.
bool ConsoleOutputGone() { return false; }

OutputFileOpening OutputFileOpen(const std::string& path) {
  // Others may move or remove the file while it is open, as on Linux, so
  // that a log can be rotated under a running loop.
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OutputFileOpening opening;
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE) {
    opening.detail = SystemErrorText(GetLastError());
    return opening;
  }
  // A device (NUL, a pipe) has no size: it is never taken for a file with
  // lines in it.
  opening.empty = GetFileType(file) != FILE_TYPE_DISK || (GetFileSizeEx(file, &size) && size.QuadPart == 0);
  opening.file = reinterpret_cast<OutputFile>(file);
  return opening;
}

bool OutputFileStillAt(OutputFile file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION held{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &held)) return true;
  // No access asked: only what the file is, which even a file held open
  // against others may tell.
  const HANDLE named = CreateFileW(Utf8ToWide(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION found{};
  const bool known = GetFileInformationByHandle(named, &found) != 0;
  CloseHandle(named);
  return !known || (held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == found.nFileIndexHigh && held.nFileIndexLow == found.nFileIndexLow);
}

bool OutputFileEmptied(OutputFile file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size{};
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) && size.QuadPart == 0;
}

WriteResult OutputFileWrite(OutputFile file, const std::string& text) {
  return WriteAll(reinterpret_cast<HANDLE>(file), text);
}

void OutputFileClose(OutputFile file) {
  if (file != 0) CloseHandle(reinterpret_cast<HANDLE>(file));
}
