#include "measure/sensor_bus_read.h"

#include <algorithm>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/transaction.h"

namespace {

// A read slot that no device pulls low echoes 1: nine bytes of them are the
// idle bus, not a device's scratchpad.
constexpr std::uint8_t kIdleBusByte = 0xFF;

Reading Failure(std::int32_t status) {
  return {status == StatusOk ? ReadingKind::CutShort : ReadingKind::Failed, 0, status};
}

Reading JudgeDevice(const Scratchpad& read) {
  Reading reading = JudgeReading(1, read);
  const bool idle = std::all_of(read.begin(), read.end(), [](std::uint8_t b) { return b == kIdleBusByte; });
  if (reading.kind == ReadingKind::CrcError && reading.status == StatusOk && idle) {
    return {ReadingKind::Failed, 0, StatusNoSensor};
  }
  return reading;
}

// Reset, Match ROM with the code, Read Scratchpad and the nine bytes.
Reading ReadOne(const RomCode& code, PortId port) {
  if (PortInterruptPending()) return Failure(CutShort());
  if (!OneWireReset(port)) return Failure(GetLastStatus());
  if (!SendCommands({kMatchRom}, port)) return Failure(CutShort());
  for (const std::uint8_t byte : code) {
    if (!SendCommands({byte}, port)) return Failure(CutShort());
  }
  if (!SendCommands({kReadScratchpad}, port)) return Failure(CutShort());
  Scratchpad read{};
  if (!ReadNineBytes(read, port)) return Failure(CutShort());
  return JudgeDevice(read);
}

bool GiveUpPort() {
  CutShort();
  return false;
}

// Reset, Skip ROM and Convert T for every sensor at once, then the wait;
// false with StatusOk when cut short.
bool ConvertAll(PortId port) {
  if (PortInterruptPending()) return GiveUpPort();
  FlushInput(port);
  if (!OneWireReset(port)) return false;
  if (!SendCommands({kSkipRom, kConvertT}, port)) return GiveUpPort();
  if (!SleepUnlessInterrupted(kConversionWaitMs)) return GiveUpPort();
  return true;
}

}  // namespace

std::vector<Reading> ReadSensors(const std::vector<RomCode>& codes, PortId port) {
  LastStatus = StatusOk;
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  port = ResolvePort(port);
  if (!SerialIsOpen(port)) LastStatus = StatusPortNotOpen;
  if (LastStatus != StatusOk || !ConvertAll(port)) {
    return std::vector<Reading>(codes.size(), Failure(GetLastStatus()));
  }
  std::vector<Reading> readings;
  for (const RomCode& code : codes) {
    readings.push_back(readings.empty() || readings.back().kind != ReadingKind::CutShort
                           ? ReadOne(code, port)
                           : Failure(StatusOk));
  }
  return readings;
}
