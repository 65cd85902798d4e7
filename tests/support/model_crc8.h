#pragma once
// The test bus's own 1-Wire CRC-8, written apart from measure/crc8.cpp, so
// that the unit tests' devices never agree with the program by sharing its
// fault: the shift register of the datasheet's drawing, eight stages with
// the polynomial x^8 + x^5 + x^4 + 1, each byte's least significant bit in
// first.
#include <cstddef>
#include <cstdint>

std::uint8_t ModelCrc8(const std::uint8_t* bytes, std::size_t length);
