#include "measure/rom_code.h"

#include <algorithm>

#include "measure/crc8.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kCrcByte = kRomCodeSize - 1;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool RomCodeValid(const RomCode& code) {
  if (std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0; })) return false;
  return OneWireCrc8(code.data(), kCrcByte) == code[kCrcByte];
}

std::string RomCodeText(const RomCode& code) {
  std::string text;
  for (const std::uint8_t byte : code) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

bool ParseRomCode(std::string_view text, RomCode& code) {
  if (text.size() != 2 * kRomCodeSize) return false;
  RomCode parsed{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    parsed[i / 2] = static_cast<std::uint8_t>(parsed[i / 2] << 4 | digit);
  }
  code = parsed;
  return true;
}
