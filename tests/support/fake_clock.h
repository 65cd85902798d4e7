#pragma once
// A clock the test sets: every reading advances it by one tick, every sleep by
// the time slept, so busy waits and deadlines run in no real time.
#include <cstdint>

namespace fake_clock {
void Set(std::int32_t now);
std::int32_t Now();
// How far one ClockMs reading moves the clock (1 ms by default).
void SetTickPerReading(std::int32_t ms);
void Reset();
}  // namespace fake_clock
