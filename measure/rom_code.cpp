#include "measure/rom_code.h"

#include <algorithm>

#include "measure/crc8.h"
#include "platform/hex_text.h"

namespace {

constexpr int kCrcByte = kRomCodeSize - 1;

}  // namespace

bool RomCodeValid(const RomCode& code) {
  if (std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0; })) return false;
  return OneWireCrc8(code.data(), kCrcByte) == code[kCrcByte];
}

std::string RomCodeText(const RomCode& code) {
  std::string text;
  for (const std::uint8_t byte : code) AppendHexByte(text, byte);
  return text;
}

bool ParseRomCode(std::string_view text, RomCode& code) {
  if (text.size() != 2 * kRomCodeSize) return false;
  RomCode parsed{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return false;
    parsed[i / 2] = static_cast<std::uint8_t>(parsed[i / 2] << 4 | digit);
  }
  code = parsed;
  return true;
}
