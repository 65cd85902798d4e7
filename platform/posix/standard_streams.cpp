#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Open returns the lowest free descriptor, which is fd itself when the ones
// below it are open: they are taken in order.
bool OpenIfClosed(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int opened = open("/dev/null", flags);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
  return true;
}

}  // namespace

ClosedStreams OpenClosedStandardStreams() {
  ClosedStreams closed;
  closed.input = OpenIfClosed(STDIN_FILENO, O_RDONLY);
  closed.output = OpenIfClosed(STDOUT_FILENO, O_WRONLY);
  closed.error = OpenIfClosed(STDERR_FILENO, O_WRONLY);
  return closed;
}
