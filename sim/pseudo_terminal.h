#pragma once
// The pseudo-terminal whose slave side a client opens as its serial port.
#include <string>

namespace sim {

struct PseudoTerminal {
  int master = -1;  // non-blocking: the simulator's end of the line
  // Held open by the simulator so that a client's close never hangs up the
  // master, and the port stays there for the next open.
  int slave = -1;
  std::string slavePath;
};

bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error);
void ClosePseudoTerminal(PseudoTerminal& pty);

// The baud rate the client has set, 0 when it is no standard rate.
int ClientBaud(const PseudoTerminal& pty);

// A pseudo-terminal keeps a client's TIOCEXCL after that client is gone while
// the simulator holds the slave, so only root could open the port again.
void ReleaseExclusive(const PseudoTerminal& pty);

// Makes link a symbolic link to target in a folder that exists; replaces an
// older symbolic link but no other kind of file.
bool MakeLink(const std::string& target, const std::string& link, std::string& error);
// Removes link if it still points at target.
void RemoveLink(const std::string& target, const std::string& link);

}  // namespace sim
