#include "platform/process.h"

#include <unistd.h>

#include <climits>

std::string ProgramFilePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length <= 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

bool SetWorkingDirectory(const std::string& directory) { return chdir(directory.c_str()) == 0; }

std::string SettingsFolder() { return std::string(); }
