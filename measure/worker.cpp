#include "measure/worker.h"

#include <algorithm>

#include "app/controls.h"
#include "app/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/crc8.h"
#include "measure/temperature_text.h"
#include "platform/gui.h"

namespace {

constexpr std::int32_t kPauseMs = 200;

// A bus shorted to ground reads as nine zero bytes, whose CRC is 0 too; a real
// DS18B20 always has the low five bits of its configuration register set.
bool CrcMatches(const Scratchpad& buffer) {
  if (std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; })) {
    return false;
  }
  return OneWireCrc8(buffer.data(), kScratchpadSize - 1) == buffer[kScratchpadSize - 1];
}

std::int16_t RawTemperature(const Scratchpad& buffer) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[1] << 8 | buffer[0]));
}

}  // namespace

void ShowMeasurement(int result, const Scratchpad& buffer) {
  if (result == 1) {
    if (CrcMatches(buffer)) {
      GuiSetText(StatusLabel, kPortOpenText);
      GuiSetText(TemperatureField, FormatTemperature(RawTemperature(buffer)));
    } else {
      GuiSetText(StatusLabel, "Ошибка CRC");
    }
    return;
  }
  const std::int32_t status = GetLastStatus();
  if (status == StatusOk) return;
  GuiSetText(StatusLabel, StatusMessage(status));
  GuiSetText(TemperatureField, "");
}

void MeasurementWorker() {
  Scratchpad buffer{};
  while (!WorkerStopRequested()) {
    const int result = ReadScratchpad(buffer, UseCurrentPort);
    if (WorkerStopRequested()) break;
    ShowMeasurement(result, buffer);
    SleepUnlessInterrupted(kPauseMs);
  }
}
