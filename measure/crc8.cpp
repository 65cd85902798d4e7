#include "measure/crc8.h"

int OneWireCrc8(const std::uint8_t* bytes, int length) {
  std::uint8_t crc = 0;
  for (int i = 0; i < length; ++i) {
    std::uint8_t byte = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool feedback = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (feedback) crc ^= 0x8C;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}
