#pragma once
// Blanks around what a person wrote in a file or an option: spaces and tabs.
#include <string_view>

inline constexpr std::string_view kBlanks = " \t";

// text without the blanks at its ends; "" when it holds nothing else.
constexpr std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}
