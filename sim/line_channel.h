#pragma once
// Control commands come as lines on standard input or the control FIFO.
#include <string>
#include <vector>

namespace sim {

// Gathers a channel's bytes into lines.
struct LineChannel {
  int fd = -1;
  std::string pending;
};

// Reads what is waiting; false at the end of the input or on an error (a
// background process reading its terminal gets EIO, since SIGTTIN is ignored).
bool ReadLines(LineChannel& channel, std::vector<std::string>& lines);

// Opens the named pipe at path, made when missing (made says so). The FIFO
// stays open for writing here too (keeper), so that it never reads as ended
// when a writer closes it. False with the reason in error.
bool OpenControlFifo(const std::string& path, LineChannel& channel, int& keeper, bool& made,
                     std::string& error);

}  // namespace sim
