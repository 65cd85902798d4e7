#include "platform/posix/device_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/port_device.h"
#include "platform/port_name.h"
#include "platform/printable_text.h"

namespace {

constexpr std::string_view kPlaceholder = "%d";
constexpr const char* kDeviceFolder = "/dev/";
constexpr const char* kUsbAdapter = "ttyUSB";
constexpr const char* kAcmAdapter = "ttyACM";

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

bool IsUsablePattern(std::string_view pattern) {
  const std::size_t at = pattern.find('%');
  return at != std::string_view::npos && pattern.substr(at, kPlaceholder.size()) == kPlaceholder &&
         pattern.find('%', at + 1) == std::string_view::npos;
}

std::string DevicePathFor(std::string_view name, std::string_view pattern) {
  const std::string_view digits = PortNumberDigits(name);
  if (digits.empty() || !IsUsablePattern(pattern)) return {};
  const std::size_t at = pattern.find(kPlaceholder);
  std::string path(pattern.substr(0, at));
  path += digits;
  path += pattern.substr(at + kPlaceholder.size());
  return path;
}

std::string DefaultDevicePathFor(std::string_view name, const std::string& folder) {
  const std::string_view digits = PortNumberDigits(name);
  if (digits.empty()) return {};
  const std::string number(digits);
  const std::string usb = folder + kUsbAdapter + number;
  const std::string acm = folder + kAcmAdapter + number;
  return !Exists(usb) && Exists(acm) ? acm : usb;
}

std::string PortPattern() {
  const char* pattern = std::getenv(kPatternVariable);
  return pattern != nullptr ? pattern : "";
}

bool IsDevicePath(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::string PortDevice(std::string_view name) {
  if (IsDevicePath(name)) return std::string(name);
  const std::string pattern = PortPattern();
  return pattern.empty() ? DefaultDevicePathFor(name, kDeviceFolder) : DevicePathFor(name, pattern);
}

std::string PortNamingProblem() {
  const std::string pattern = PortPattern();
  if (pattern.empty() || IsUsablePattern(pattern)) return {};
  return std::string(kPatternVariable) + " '" + PrintableText(pattern) +
         "' must hold exactly one %d, where the port's number goes, and no other %";
}

std::string StableSerialFolder() { return "/dev/serial/by-id/"; }

bool StableSerialNames(std::vector<std::string>& names) {
  names.clear();
  DIR* folder = opendir(StableSerialFolder().c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return true;
}
