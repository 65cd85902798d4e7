#include "app/worker.h"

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

}  // namespace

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
    const int result = ReadScratchpad(buffer, UseCurrentPort);
    if (ReadingStopRequested()) break;
    // Texts only now that the transaction has released the port: a text waits
    // for the user-interface thread, which may be waiting for the port
    // (link/port_lock.h).
    ShowMeasurement(result, buffer);
    SleepUnlessInterrupted(kPauseMs);
  }
}
