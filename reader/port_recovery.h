#pragma once
// The port of ds18b20-read across its readings. A loop opens it before a
// round when it is not open and closes it after a reading that the port
// failed, so that it carries on after an unplug and replug or after another
// program has let the port go; the user hears once that the port is lost and
// once that it is back, not every round.
#include <string>

#include "measure/reading.h"

struct ReaderPort {
  std::string name;   // as the user gave it: COMn, or a device path
  bool loop = false;  // more than one reading
  bool open = false;
  bool lost = false;  // told that the port is lost; its return is still to tell
};

// Opens the port when it is not open. false when it cannot be: the failure
// has been told on standard error here.
bool OpenPortWhenClosed(ReaderPort& port);
// After a reading on the open port. True when its failure has been told here
// (the port lost), so the caller tells no more of it.
bool ReleasePortThatFailed(ReaderPort& port, const Reading& reading);
void ReleasePort(ReaderPort& port);
