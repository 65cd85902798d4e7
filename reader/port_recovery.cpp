#include "reader/port_recovery.h"

#include "base/status.h"
#include "link/serial_link.h"
#include "link/slot_block.h"
#include "reader/port_problem.h"
#include "reader/warning.h"

namespace {

constexpr const char* kTryingAgain = "; opening it again before each reading";

// Whether the port itself failed the reading. A hung-up device fails its
// baud change; a missing echo may be the sensor's, so the port is asked to
// take its settings again, which a hung-up one refuses. A port that works is
// kept: reopening it would drop DTR and RTS every round.
bool PortFailed(const Reading& reading) {
  if (reading.kind == ReadingKind::Temperature || reading.kind == ReadingKind::CutShort) {
    return false;
  }
  if (reading.status == StatusBaudError) return true;
  return reading.status == StatusExchangeError &&
         SetBaudRate(ResolvePort(UseCurrentPort), kLinkBaud) == 0;
}

}  // namespace

bool OpenPortWhenClosed(ReaderPort& port) {
  if (port.open) return true;
  port.open = OpenSensorPort(port.name.c_str(), UseCurrentPort, kBlockQueueBytes) != 0;
  if (port.open) {
    if (port.lost) WarnAboutPort(port.name, std::string(kPortOpenText) + ": the port is back");
    port.lost = false;
    return true;
  }
  if (!port.lost) {
    WarnAboutPort(port.name, StatusMessage(StatusPortNotOpen) + ": " +
                   ExplainOpenFailure(port.name, LastOpenProblem()) + (port.loop ? kTryingAgain : ""));
  }
  port.lost = port.loop;
  return false;
}

bool ReleasePortThatFailed(ReaderPort& port, const Reading& reading) {
  if (!port.loop || !PortFailed(reading)) return false;
  ReleasePort(port);
  WarnAboutPort(port.name, StatusMessage(reading.status) + ": the port stopped working" + kTryingAgain);
  port.lost = true;
  return true;
}

void ReleasePort(ReaderPort& port) {
  if (port.open) CloseSensorPort(UseCurrentPort);
  port.open = false;
}
