#include "platform/port_name.h"

#include <cstdint>
#include <limits>

#include "platform/ascii_case.h"
#include "platform/decimal_text.h"

namespace {
constexpr std::string_view kPrefix = "COM";
}  // namespace

std::string PortNameOfNumber(int number) { return std::string(kPrefix) + std::to_string(number); }

std::string CanonicalPortName(std::string_view text) {
  if (text.size() <= kPrefix.size() || !SameIgnoringAsciiCase(text.substr(0, kPrefix.size()), kPrefix)) {
    return {};
  }
  const std::string_view digits = text.substr(kPrefix.size());
  // Only what a port number's "%d" could have printed.
  if (digits.size() > 1 && digits.front() == '0') return {};
  std::int32_t number = 0;
  if (!ParseDigits(digits, 0, std::numeric_limits<std::int32_t>::max(), number)) return {};
  return std::string(kPrefix) + std::string(digits);
}

std::string_view PortNumberDigits(std::string_view name) {
  if (name.empty() || CanonicalPortName(name) != name) return {};
  return name.substr(kPrefix.size());
}
