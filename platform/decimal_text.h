#pragma once
// Decimal numbers as a person types them, read in the C locale whatever the
// user's: the whole text is the number, or it is none. On failure out is
// left as it was.
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

// Digits alone, as a count, seconds or a port number is written: no sign, no
// blank; false too for a value outside min to max, or for one too large.
inline bool ParseDigits(std::string_view text, std::int32_t min, std::int32_t max,
                        std::int32_t& out) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < min || value > max) return false;
  out = value;
  return true;
}

// A number with an optional '-' and no '+': for an integer type digits
// alone after it, for a floating type also a fraction and an exponent (and
// "inf" and "nan", which a caller's range refuses). The caller checks the range.
template <typename Number>
bool ParseSignedDecimal(std::string_view text, Number& out) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return false;
  out = value;
  return true;
}
