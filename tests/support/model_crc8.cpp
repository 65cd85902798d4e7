#include "support/model_crc8.h"

#include <array>

namespace {

constexpr int kStages = 8;

// The stages whose input takes the feedback besides the first: those after
// the terms x^4 and x^5 of the polynomial.
constexpr bool TakesFeedback(int stage) { return stage == 5 || stage == 6; }

}  // namespace

std::uint8_t ModelCrc8(const std::uint8_t* bytes, std::size_t length) {
  // stage[k], k = 1 to 8, holds the bit that has passed k stages; stage[8]
  // is the register's output.
  std::array<bool, kStages + 1> stage{};
  for (std::size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool in = ((bytes[i] >> bit) & 1) != 0;
      const bool feedback = in != stage[kStages];
      for (int k = kStages; k > 1; --k) stage[k] = stage[k - 1] != (feedback && TakesFeedback(k));
      stage[1] = feedback;
    }
  }
  // The CRC byte goes out on the wire least significant bit first, the
  // output stage's bit first.
  std::uint8_t crc = 0;
  for (int k = 1; k <= kStages; ++k) {
    if (stage[k]) crc = static_cast<std::uint8_t>(crc | 1 << (kStages - k));
  }
  return crc;
}
