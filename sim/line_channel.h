#pragma once
// Control commands come as lines on standard input or the control FIFO.
#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// No command is near this long; a longer line is dropped unread, so that
// endless input without a newline costs neither memory nor more than one pass.
inline constexpr std::size_t kLongestLine = 4096;

struct ControlLine {
  std::string text;
  bool tooLong = false;  // dropped for its length: text is empty
};

// Gathers a channel's bytes into lines.
struct LineChannel {
  int fd = -1;
  std::string pending;   // the next line so far, at most kLongestLine bytes
  bool skipping = false; // in a line too long to take, until its newline
};

// Reads what is waiting; false at the end of the input or on an error (a
// background process reading its terminal gets EIO, since SIGTTIN is ignored).
// A line too long is reported once, as soon as it passes kLongestLine.
bool ReadLines(LineChannel& channel, std::vector<ControlLine>& lines);

// Opens the named pipe at path, made when missing (made says so). The FIFO
// stays open for writing here too (keeper), so that it never reads as ended
// when a writer closes it. False with the reason in error.
bool OpenControlFifo(const std::string& path, LineChannel& channel, int& keeper, bool& made,
                     std::string& error);

}  // namespace sim
