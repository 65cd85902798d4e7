/*
 * Cuts a byte stream into lines, one read per call, and opens the FIFO that can supply it. Text
 * after the last newline waits in the channel, so a line may arrive over several calls, and the
 * mark for an overlong line is carried along in the same way.
 */
#include "sim/line_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace sim {
namespace {

// Large enough that a flood is drained in few reads.
constexpr std::size_t kReadChunk = 4096;

// Adds piece, part of one line, to the line so far.
void Take(LineChannel& channel, std::string_view piece, std::vector<ControlLine>& lines) {
  if (channel.skipping) return;
  // Checked before appending, so pending never exceeds the limit: with 4090 bytes held, a piece of
  // 6 still fits and one of 7 drops the whole line.
  if (channel.pending.size() + piece.size() > kLongestLine) {
    channel.pending.clear();
    channel.skipping = true;
    lines.push_back({{}, true});
    return;
  }
  channel.pending.append(piece);
}

void EndLine(LineChannel& channel, std::vector<ControlLine>& lines) {
  // An overlong line was reported when it overflowed, so its newline only resets the state.
  if (!channel.skipping) lines.push_back({channel.pending, false});
  channel.pending.clear();
  channel.skipping = false;
}

}  // namespace

bool ReadLines(LineChannel& channel, std::vector<ControlLine>& lines) {
  char buffer[kReadChunk];
  const ssize_t n = read(channel.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  std::string_view rest(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    Take(channel, rest.substr(0, end), lines);
    EndLine(channel, lines);
    rest.remove_prefix(end + 1);
  }
  Take(channel, rest, lines);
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
  // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads it, so the
  // read end must come first.
  keeper = channel.fd < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keeper < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
