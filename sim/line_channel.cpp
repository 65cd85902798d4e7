#include "sim/line_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr std::size_t kReadChunk = 256;

}  // namespace

bool ReadLines(LineChannel& channel, std::vector<std::string>& lines) {
  char buffer[kReadChunk];
  const ssize_t n = read(channel.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  channel.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = channel.pending.find('\n')) != std::string::npos;) {
    lines.push_back(channel.pending.substr(0, end));
    channel.pending.erase(0, end + 1);
  }
  return true;
}

bool OpenControlFifo(const std::string& path, LineChannel& channel, int& keeper, bool& made,
                     std::string& error) {
  struct stat existing {};
  if (stat(path.c_str(), &existing) != 0) {
    if (mkfifo(path.c_str(), 0600) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    made = true;
  } else if (!S_ISFIFO(existing.st_mode)) {
    error = path + " exists and is not a named pipe";
    return false;
  }
  channel.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  keeper = channel.fd < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keeper < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
