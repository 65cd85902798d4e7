#pragma once
// The adapter as the client's system sees it: plugged in under the link name
// or pulled out, and the clients that have its port open.
#include <string>

#include "sim/simulator.h"

namespace sim {

// A fresh pseudo-terminal linked under the link name, as a newly plugged
// adapter appears under its device name; false with the reason in error.
bool Plug(Simulator& s, std::string& error);
// Closing the master hangs the client's side up, as the kernel does to the
// tty of a USB adapter that is pulled out: its reads, writes and settings
// fail from then on. Echoes still on their way are lost with the adapter.
void Unplug(Simulator& s);
// Each open of the port by a client shows as one open and, at its last
// close, one close. Once every client has closed it, a TIOCEXCL that one of
// them left behind (by crashing, say) is cleared.
void OnPortEvents(Simulator& s, int watch);

}  // namespace sim
