#include "platform/port_name.h"

#include <charconv>
#include <cstdint>

#include "platform/ascii_case.h"

namespace {
constexpr std::string_view kPrefix = "COM";
}  // namespace

std::string PortNameOfNumber(int number) { return std::string(kPrefix) + std::to_string(number); }

std::string CanonicalPortName(std::string_view text) {
  if (text.size() <= kPrefix.size() || !SameIgnoringAsciiCase(text.substr(0, kPrefix.size()), kPrefix)) {
    return {};
  }
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.front() < '0' || digits.front() > '9') return {};
  if (digits.size() > 1 && digits.front() == '0') return {};
  // Only what a port number's "%d" could have printed.
  std::int32_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc() || stop != end) return {};
  return std::string(kPrefix) + std::string(digits);
}

std::string_view PortNumberDigits(std::string_view name) {
  if (name.empty() || CanonicalPortName(name) != name) return {};
  return name.substr(kPrefix.size());
}
