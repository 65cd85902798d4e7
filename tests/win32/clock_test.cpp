// The millisecond clock against the system's own tick count.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "platform/clock.h"

TEST(Clock, CountsMilliseconds) {
  // Loose enough for a loaded machine, tight enough to catch a wrong unit.
  constexpr std::int32_t kSleep = 300;
  constexpr std::int64_t kTolerance = 60;
  const ULONGLONG tickStart = GetTickCount64();
  const std::int32_t start = ClockMs();
  SleepMs(kSleep);
  const std::int32_t elapsed = ElapsedMs(start, ClockMs());
  const auto ticks = static_cast<std::int64_t>(GetTickCount64() - tickStart);
  std::printf("slept %d ms: clock %d ms, tick count %lld ms\n", kSleep, elapsed,
              static_cast<long long>(ticks));
  EXPECT_GE(elapsed, kSleep - 2);
  EXPECT_LE(std::abs(elapsed - ticks), kTolerance);
}

TEST(Clock, ShortSleepsLastAboutTheirTime) {
  // With the 1 ms timer resolution a 2 ms poll stays a few milliseconds; the
  // default 15.6 ms tick would make it 15 or 16.
  constexpr int kSleeps = 50;
  const std::int32_t start = ClockMs();
  for (int i = 0; i < kSleeps; ++i) SleepMs(2);
  const std::int32_t elapsed = ElapsedMs(start, ClockMs());
  std::printf("%d sleeps of 2 ms took %d ms (%.1f ms each)\n", kSleeps, elapsed,
              static_cast<double>(elapsed) / kSleeps);
  EXPECT_GE(elapsed, 2 * kSleeps);
  EXPECT_LT(elapsed, 10 * kSleeps);
}
