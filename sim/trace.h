#pragma once
// The trace file: one line for each byte from the client and for each thing
// that happens on its own, flushed as it is written so that a test can follow it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/thermometer.h"

namespace sim {

class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  // The file's folder must exist; false with the reason in error.
  bool Open(const std::string& path, std::string& error);
  // Closes the file and removes it if Open made it: for a start that is refused.
  void Discard();
  // A byte received at baud, and its echo (none when out is empty).
  void Byte(Clock::time_point now, int baud, std::uint8_t in, const std::vector<std::uint8_t>& out,
            const std::string& event);
  void Note(Clock::time_point now, const std::string& event);
  // A write failed: it was told once on standard error, and tracing stopped.
  bool Failed() const { return failed_; }

 private:
  double Seconds(Clock::time_point now) const;
  void Write(const std::string& line);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool made_ = false;
  bool failed_ = false;
  Clock::time_point start_ = Clock::now();
};

}  // namespace sim
