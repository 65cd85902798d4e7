#include "app/port_list.h"

#include <string>

#include "app/main_window.h"
#include "app/worker.h"
#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "platform/gui.h"
#include "platform/port_name.h"

namespace {
constexpr int kLastPortNumber = 10;
constexpr int kProbeBaud = 9600;
constexpr int kProbeQueueBytes = 255;
constexpr LineSettings kProbeSettings{.baud = kProbeBaud,
                                      .parity = kParityNone,
                                      .dataBits = kFrameDataBits,
                                      .stopBits = kFrameStopBits,
                                      .handshake = kHandshakeRtsDisable,
                                      .rxQueue = kProbeQueueBytes,
                                      .txQueue = kProbeQueueBytes};
}  // namespace

void FillPortList() {
  GuiListClear(PortCombo);
  for (int n = 0; n <= kLastPortNumber; ++n) {
    const std::string name = PortNameOfNumber(n);
    if (SerialOpen(ProbePort, name.c_str(), kProbeSettings) == 0) continue;
    GuiListAppend(PortCombo, name);
    SerialClose(ProbePort);
  }
}

void OnPortSelected() {
  const std::string name = GuiGetText(PortCombo);
  bool opened = false;
  {
    // The worker gives the port up between two of its exchanges, and sets no
    // texts while it holds it, so it never waits on this thread meanwhile
    // (link/port_lock.h).
    const SwitchLock lock;
    CloseSensorPort(UseCurrentPort);
    NotePortSwitch();
    opened = !name.empty() && OpenSensorPort(name.c_str(), UseCurrentPort) != 0;
  }
  // The old port's last reading is another adapter's: a CRC error of the new
  // port must not leave it beside the new port's status.
  GuiSetText(TemperatureField, "");
  if (name.empty()) return;
  if (opened) {
    GuiSetText(StatusLabel, kPortOpenText);
  } else {
    GuiSetText(StatusLabel, StatusMessage(GetLastStatus()));
  }
}
