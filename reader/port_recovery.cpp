#include "reader/port_recovery.h"

#include "app/status.h"
#include "link/serial_link.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "reader/port_problem.h"
#include "reader/report.h"

namespace {

constexpr const char* kTryingAgain = "; opening it again before each reading";

void Tell(const ReaderPort& port, const std::string& text) {
  ConsoleWriteError(std::string(kProgramName) + ": " + PrintableText(port.name) + ": " + text +
                    "\n");
}

// Failures that leave the port itself in doubt: a hung-up device fails its
// baud change first, and its writes come back with no echo.
bool PortFailed(const Reading& reading) {
  return reading.kind != ReadingKind::Temperature && reading.kind != ReadingKind::CutShort &&
         (reading.status == StatusBaudError || reading.status == StatusExchangeError);
}

}  // namespace

bool TakePort(ReaderPort& port) {
  if (port.open) return true;
  port.open = OpenSensorPort(port.name.c_str(), UseCurrentPort) != 0;
  if (port.open) {
    if (port.lost) Tell(port, std::string(kPortOpenText) + ": the port is back");
    port.lost = false;
    return true;
  }
  if (!port.lost) {
    Tell(port, StatusMessage(StatusPortNotOpen) + ": " +
                   ExplainOpenFailure(port.name, LastOpenProblem()) + (port.loop ? kTryingAgain : ""));
  }
  port.lost = port.loop;
  return false;
}

bool AfterReading(ReaderPort& port, const Reading& reading) {
  if (!port.loop || !PortFailed(reading)) return false;
  // Opened afresh next round; an exchange error may be the sensor's, so only
  // the failed baud change, which no sensor causes, counts as a lost port.
  ReleasePort(port);
  if (reading.status != StatusBaudError) return false;
  Tell(port, StatusMessage(StatusBaudError) + ": the port stopped working" + kTryingAgain);
  port.lost = true;
  return true;
}

void ReleasePort(ReaderPort& port) {
  if (port.open) CloseSensorPort(UseCurrentPort);
  port.open = false;
}
