#pragma once
// Bytes as hexadecimal digits, and digits back to their values: ROM codes,
// escaped bytes in messages, names made unique.
#include <cstdint>
#include <string>

enum class HexLetters { Upper, Lower };

// The digit of the low four bits of value.
constexpr char HexDigit(unsigned value, HexLetters letters = HexLetters::Upper) {
  return (letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// byte as two digits, the high one first.
inline void AppendHexByte(std::string& out, std::uint8_t byte,
                          HexLetters letters = HexLetters::Upper) {
  out += HexDigit(byte >> 4, letters);
  out += HexDigit(byte, letters);
}

// \xHH, upper case: how a byte that must not reach a terminal as it is, or
// is no part of valid UTF-8, is shown.
inline void AppendHexEscape(std::string& out, std::uint8_t byte) {
  out += "\\x";
  AppendHexByte(out, byte);
}

// 0 to 15 for a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
