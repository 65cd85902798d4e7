#pragma once
// The trace file: one line for each byte from the client and for each thing
// that happens on its own, flushed as it is written so that a test can follow it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/ds18b20.h"

namespace sim {

class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  bool Open(const std::string& path, std::string& error);
  // A byte received at baud, and its echo (none when out is empty).
  void Byte(Clock::time_point now, int baud, std::uint8_t in, const std::vector<std::uint8_t>& out,
            const std::string& event);
  void Note(Clock::time_point now, const std::string& event);

 private:
  double Seconds(Clock::time_point now) const;

  std::FILE* file_ = nullptr;
  Clock::time_point start_ = Clock::now();
};

}  // namespace sim
