#include "sim/trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hex_text.h"

namespace sim {

bool Trace::Open(const std::string& path, std::string& error) {
  struct stat existing {};
  made_ = stat(path.c_str(), &existing) != 0;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    error = "--trace " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

void Trace::Discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  if (made_) unlink(path_.c_str());
}

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

void Trace::Byte(Clock::time_point now, int baud, std::uint8_t in,
                 const std::vector<std::uint8_t>& out, const std::string& event) {
  if (file_ == nullptr) return;
  std::string echo;
  for (const std::uint8_t byte : out) {
    if (!echo.empty()) echo += '+';
    AppendHexByte(echo, byte);
  }
  char start[64];
  std::snprintf(start, sizeof start, "%.6f %d %02X ", Seconds(now), baud, in);
  Write(start + (echo.empty() ? "-" : echo) + " " + event + "\n");
}

void Trace::Note(Clock::time_point now, const std::string& event) {
  if (file_ == nullptr) return;
  char start[32];
  std::snprintf(start, sizeof start, "%.6f - - - ", Seconds(now));
  Write(start + event + "\n");
}

double Trace::Seconds(Clock::time_point now) const {
  return std::chrono::duration<double>(now - start_).count();
}

// Flushed at once, so that whoever follows the trace sees each line as it happens.
void Trace::Write(const std::string& line) {
  if (std::fputs(line.c_str(), file_) >= 0 && std::fflush(file_) == 0) return;
  std::fprintf(stderr, "ds18b20-sim: trace %s: %s; tracing stops\n", path_.c_str(),
               std::strerror(errno));
  std::fclose(file_);
  file_ = nullptr;
  failed_ = true;
}

}  // namespace sim
