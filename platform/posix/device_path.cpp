#include "platform/posix/device_path.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::string_view kPrefix = "COM";
constexpr std::string_view kPlaceholder = "%d";
// The usual USB adapter, so COM0 is the first one plugged in.
constexpr const char* kDefaultPattern = "/dev/ttyUSB%d";
constexpr const char* kPatternVariable = "DS18B20_COM_PATTERN";

// The digits of the port number, or empty when the name is not "COM" and a number.
std::string_view PortDigits(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return {};
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return {};
  for (const char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  // Only what "%d" could have printed: the number must fit the port numbers' type.
  std::int32_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc() || stop != end) return {};
  return digits;
}

}  // namespace

std::string DevicePathFor(std::string_view name, std::string_view pattern) {
  const std::string_view digits = PortDigits(name);
  const std::size_t at = pattern.find(kPlaceholder);
  if (digits.empty() || at == std::string_view::npos ||
      pattern.find(kPlaceholder, at + kPlaceholder.size()) != std::string_view::npos) {
    return {};
  }
  std::string path(pattern.substr(0, at));
  path += digits;
  path += pattern.substr(at + kPlaceholder.size());
  return path;
}

std::string PortPattern() {
  const char* pattern = std::getenv(kPatternVariable);
  return pattern != nullptr && *pattern != '\0' ? pattern : kDefaultPattern;
}
