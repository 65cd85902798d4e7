#include "measure/temperature_text.h"

#include <charconv>

std::string FormatTemperature(std::int16_t raw) {
  const float celsius = static_cast<float>(raw) / 16.0F;
  // "-2048.0" is the longest text; to_chars never looks at the locale.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(celsius),
                                 std::chars_format::fixed, 1)
                       .ptr;
  return std::string(digits, end) + " °C";
}
