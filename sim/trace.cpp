#include "sim/trace.h"

#include <cerrno>
#include <cstring>

namespace sim {

bool Trace::Open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) error = path + ": " + std::strerror(errno);
  return file_ != nullptr;
}

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

void Trace::Byte(Clock::time_point now, int baud, std::uint8_t in,
                 const std::vector<std::uint8_t>& out, const std::string& event) {
  if (file_ == nullptr) return;
  std::string echo;
  for (const std::uint8_t byte : out) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    echo += (echo.empty() ? "" : "+") + std::string(hex);
  }
  std::fprintf(file_, "%.6f %d %02X %s %s\n", Seconds(now), baud, in,
               echo.empty() ? "-" : echo.c_str(), event.c_str());
  std::fflush(file_);
}

void Trace::Note(Clock::time_point now, const std::string& event) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%.6f - - - %s\n", Seconds(now), event.c_str());
  std::fflush(file_);
}

double Trace::Seconds(Clock::time_point now) const {
  return std::chrono::duration<double>(now - start_).count();
}

}  // namespace sim
