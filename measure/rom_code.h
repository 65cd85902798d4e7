#pragma once
// The 64-bit ROM code that names each device on a 1-Wire bus: family code in
// byte 0, the 48-bit serial number in bytes 1 to 6, their CRC-8 in byte 7.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kRomCodeSize = 8;
using RomCode = std::array<std::uint8_t, kRomCodeSize>;

// Byte 7 is the CRC-8 of bytes 0 to 6 and the code is not all zeros, which a
// bus held low reads and whose CRC is 0 too.
bool RomCodeValid(const RomCode& code);

// 16 hexadecimal digits, upper case, in the order the bus sends the bytes:
// family code first, CRC last.
std::string RomCodeText(const RomCode& code);

// 16 hexadecimal digits in either letter case, as RomCodeText writes them;
// false for anything else, code then unchanged.
bool ParseRomCode(std::string_view text, RomCode& code);
