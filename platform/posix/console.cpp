#include "platform/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/stop_watch.h"

namespace {

// How often a stream that takes nothing looks for a stop request.
constexpr int kStopLookMs = 100;
// A pipe with room for PIPE_BUF bytes reports POLLOUT, and a write of that
// much then never blocks, so a full pipe cannot hold the program in write(2).
constexpr std::size_t kPieceBytes = PIPE_BUF;
constexpr mode_t kNewOutputMode = 0666;  // less the umask, as any program's files

WriteResult Failure(int error) {
  if (error == EPIPE) return {WriteOutcome::Gone, {}};
  return {WriteOutcome::Failed, std::strerror(error)};
}

// Returns once fd takes bytes, or with the reason it will not.
WriteResult WaitUntilWritable(int fd) {
  for (;;) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = poll(&ready, 1, kStopLookMs);
    if (polled > 0) return {};
    if (polled < 0 && errno != EINTR) return Failure(errno);
    if (StopRequestStatus() != 0) return {WriteOutcome::Stopped, {}};
  }
}

// One write(2) loop, no stdio buffer: each line is out when the call returns,
// and a line cut off by a short write is finished rather than lost.
WriteResult WriteAllOf(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    if (const WriteResult ready = WaitUntilWritable(fd); ready.outcome != WriteOutcome::Written) {
      return ready;
    }
    const std::size_t piece = std::min(kPieceBytes, text.size() - done);
    const ssize_t n = write(fd, text.data() + done, piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Failure(errno);
    if (n == 0) return Failure(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A file that fills up in the middle of a line loses the part written, so
// that what it holds ends with a whole line.
WriteResult WriteAll(int fd, const std::string& text) {
  struct stat before {};
  const bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  const WriteResult result = WriteAllOf(fd, text);
  if (regular && result.outcome == WriteOutcome::Failed) {
    struct stat after {};
    if (fstat(fd, &after) == 0 && after.st_size > before.st_size) {
      // At best: the failed write is what the caller tells either way.
      if (ftruncate(fd, before.st_size) != 0) return result;
    }
  }
  return result;
}

}  // namespace

WriteResult ConsoleWriteOut(const std::string& text) { return WriteAll(STDOUT_FILENO, text); }

WriteResult ConsoleWriteOutUnchanged(const std::string& text) { return ConsoleWriteOut(text); }

bool ConsoleWriteError(const std::string& text) {
  return WriteAll(STDERR_FILENO, text).outcome == WriteOutcome::Written;
}

// The write end of a pipe whose readers have all gone reports POLLERR.
bool ConsoleOutputGone() {
  pollfd ready{STDOUT_FILENO, POLLOUT, 0};
  return poll(&ready, 1, 0) > 0 && (ready.revents & POLLERR) != 0;
}

OutputFileOpening OutputFileOpen(const std::string& path) {
  // Without O_NONBLOCK a FIFO's open waits for a reader, and no stop ends it.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      kNewOutputMode);
  OutputFileOpening opening;
  if (fd < 0) {
    // What a FIFO without a reader answers a non-blocking open for writing.
    opening.noReader = errno == ENXIO;
    opening.detail = opening.noReader ? "no program reads this FIFO" : std::strerror(errno);
    return opening;
  }
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  // Writes wait for room as on any output (see WaitUntilWritable).
  if (fstat(fd, &info) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    opening.detail = std::strerror(errno);
    close(fd);
    return opening;
  }
  opening.file = fd + 1;
  opening.empty = info.st_size == 0;
  return opening;
}

bool OutputFileStillAt(OutputFile file, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (fstat(static_cast<int>(file - 1), &held) != 0) return true;
  if (stat(path.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool OutputFileEmptied(OutputFile file) {
  struct stat info {};
  return fstat(static_cast<int>(file - 1), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

WriteResult OutputFileWrite(OutputFile file, const std::string& text) {
  return WriteAll(static_cast<int>(file - 1), text);
}

void OutputFileClose(OutputFile file) {
  if (file != 0) close(static_cast<int>(file - 1));
}
