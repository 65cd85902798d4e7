// The program's own path and a working directory whose name is not ASCII.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/process.h"
#include "platform/win32/wide_text.h"

TEST(Process, ProgramFilePathIsThisProgram) {
  const std::string path = ProgramFilePath();
  // The fatal check comes first because substr(1, 2) needs a path long enough to hold a drive
  // letter, colon and backslash.
  ASSERT_GT(path.size(), 3U);
  EXPECT_EQ(path.substr(1, 2), ":\\");
  // The expected file name has 15 characters, hence the offset.
  EXPECT_EQ(path.substr(path.size() - 15), "win32_tests.exe");
}

TEST(Process, WorkingDirectoryWithACyrillicName) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0U);
  // GetTempPathW ends its result with a backslash, so the name is appended directly.
  const std::string folder = WideToUtf8(temp) + "термометр-проба";
  const std::wstring wideFolder = Utf8ToWide(folder);
  CreateDirectoryW(wideFolder.c_str(), nullptr);
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);

  ASSERT_TRUE(SetWorkingDirectory(folder));
  wchar_t now[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_EQ(std::wstring(now), wideFolder);

  // Windows won't remove a process's current directory, so step out before deleting; the now
  // missing folder then serves as the failure case.
  SetCurrentDirectoryW(before);
  RemoveDirectoryW(wideFolder.c_str());
  EXPECT_FALSE(SetWorkingDirectory(folder));
}
