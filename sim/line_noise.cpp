#include "sim/line_noise.h"

#include <cmath>

namespace sim {
namespace {

// A draw's top 53 bits, as many as a double holds exactly.
constexpr int kDrawBits = 53;
constexpr double kDrawSpan = 9007199254740992.0;  // 2^53
constexpr double kPercent = 100.0;
constexpr std::uint64_t kNonZeroBytes = 255;

}  // namespace

void LineNoise::SetPercent(double percent) {
  percent_ = percent;
  threshold_ = static_cast<std::uint64_t>(std::llround(percent / kPercent * kDrawSpan));
}

// SplitMix64: the same sequence from a seed on every system and library,
// which the standard's distributions do not promise.
std::uint64_t LineNoise::Draw() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint8_t LineNoise::NextMask() {
  if ((Draw() >> (64 - kDrawBits)) >= threshold_) return 0;
  return static_cast<std::uint8_t>(1 + Draw() % kNonZeroBytes);
}

}  // namespace sim
