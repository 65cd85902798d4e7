#pragma once
// Reading UTF-8 one character at a time, for the preferences file and for
// outside text shown on a terminal.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct Utf8Char {
  std::uint32_t code = 0;  // the code point, when valid
  // Bytes taken: the whole character; for an ill-formed one, the longest
  // start of a character before it breaks off (Unicode's "maximal subpart"),
  // or the one byte that cannot start any.
  std::size_t length = 1;
  bool valid = false;
};

// The character at text[at], at < text.size(). Overlong forms, surrogates and
// code points above U+10FFFF are ill-formed.
Utf8Char DecodeUtf8At(std::string_view text, std::size_t at);
