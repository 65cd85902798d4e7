#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace {

// One write(2) loop, no stdio buffer: each line is out when the call returns,
// and a line cut off by a short write is finished rather than lost.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ConsoleWriteOut(const std::string& text) { return WriteAll(STDOUT_FILENO, text); }
bool ConsoleWriteError(const std::string& text) { return WriteAll(STDERR_FILENO, text); }
bool ConsoleWriteOutUnchanged(const std::string& text) { return ConsoleWriteOut(text); }
