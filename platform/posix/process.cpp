#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

constexpr const char* kProgramFolder = "ds18b20-thermometer/";

// An environment variable that names an absolute path; "" otherwise. The
// base-directory rules of freedesktop.org ignore relative ones.
std::string AbsolutePathFrom(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::string();
  return value;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSeparator(std::string path) {
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string ProgramFilePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length <= 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

bool SetWorkingDirectory(const std::string& directory) { return chdir(directory.c_str()) == 0; }

// Each user's own configuration folder, so that a system-wide install, whose
// program folder nobody may write, still remembers the port.
std::optional<std::string> SettingsFolder() {
  const std::string config = AbsolutePathFrom("XDG_CONFIG_HOME");
  if (!config.empty()) return WithSeparator(config) + kProgramFolder;
  // The home folder itself is never made: a HOME that names nothing is a
  // mistake, and settings made there would land where nobody looks.
  const std::string home = AbsolutePathFrom("HOME");
  if (home.empty() || !IsFolder(home)) return std::nullopt;
  return WithSeparator(home) + ".config/" + kProgramFolder;
}

std::string HostName() {
  // The limit of a host name (HOST_NAME_MAX) and its terminating zero.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
