#pragma once
// Noise on the adapter's receive line: a share of the echoes arrive garbled,
// the same ones again for the same seed, so that a test that meets noise can
// be run again as it was.
#include <cstdint>

namespace sim {

// The seed when none is given.
inline constexpr std::uint64_t kDefaultNoiseSeed = 0x5EED18B20ULL;

class LineNoise {
 public:
  explicit LineNoise(std::uint64_t seed = kDefaultNoiseSeed) : state_(seed) {}

  // The share of echoes garbled, 0 to 100 percent.
  void SetPercent(double percent);
  double Percent() const { return percent_; }
  bool On() const { return threshold_ > 0; }
  // What the next echo is XORed with: 0 when it passes clean, else a
  // random non-zero byte. Each call draws from the sequence, so call it only
  // while On().
  std::uint8_t NextMask();

 private:
  std::uint64_t Draw();

  std::uint64_t state_;
  double percent_ = 0.0;
  // An echo is garbled when a draw's top 53 bits fall below this.
  std::uint64_t threshold_ = 0;
};

}  // namespace sim
