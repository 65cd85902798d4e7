#include "app/worker.h"

#include <atomic>

#include "base/controls.h"
#include "base/status.h"
#include "base/temperature_text.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/reading.h"
#include "platform/gui.h"

namespace {

// With the 800 ms conversion wait this makes about one reading a second, and
// leaves the port idle between transactions, where a switch is served at once.
constexpr std::int32_t kPauseMs = 200;

// Switches of port so far; the worker compares it around one cycle.
std::atomic<unsigned> portSwitches{0};


// One cycle's texts, unless a switch came since its transaction began: then
// the reading is the old port's. A switch during the showing empties the
// field again, as its own emptying may have come before this reading's text.
void ShowUnlessSwitched(unsigned switchesBefore, int result, const Scratchpad& buffer) {
  if (portSwitches.load() == switchesBefore) ShowMeasurement(result, buffer);
  if (portSwitches.load() != switchesBefore) GuiSetText(TemperatureField, "");
}

}  // namespace

void NotePortSwitch() { portSwitches.fetch_add(1); }

void ShowMeasurement(int result, const Scratchpad& buffer) {
  const Reading reading = JudgeReading(result, buffer);
  switch (reading.kind) {
    case ReadingKind::Temperature:
      GuiSetText(StatusLabel, kPortOpenText);
      GuiSetText(TemperatureField, FormatTemperature(reading.raw));
      return;
    case ReadingKind::CrcError:
    case ReadingKind::Rejected:  // not from the window's judgement, which keeps every value
      GuiSetText(StatusLabel, kCrcErrorText);
      return;
    case ReadingKind::Failed:
      GuiSetText(StatusLabel, StatusMessage(reading.status));
      GuiSetText(TemperatureField, "");
      return;
    case ReadingKind::CutShort:
      return;
  }
}

void MeasurementWorker() {
  Scratchpad buffer{};
  while (!ReadingStopRequested()) {
    const unsigned switches = portSwitches.load();
    const int result = ReadScratchpad(buffer, UseCurrentPort);
    if (ReadingStopRequested()) break;
    // Texts only now that the transaction has released the port: a text waits
    // for the user-interface thread, which may be waiting for the port
    // (link/port_lock.h).
    ShowUnlessSwitched(switches, result, buffer);
    SleepUnlessInterrupted(kPauseMs);
  }
}
