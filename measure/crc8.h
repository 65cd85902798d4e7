#pragma once
#include <cstdint>

// The Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C, initial 0); 0 for length <= 0.
int OneWireCrc8(const std::uint8_t* bytes, int length);
