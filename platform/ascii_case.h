#pragma once
// Port names and settings keys match without regard to A-Z case, and only
// that: every other byte, a Cyrillic letter's included, must be the same.
#include <algorithm>
#include <string_view>

inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return upper(x) == upper(y); });
}
