#include "measure/sensor_bus_read.h"

#include <algorithm>

#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/block_steps.h"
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

Reading ReadOne(const RomCode& code, PortId port) {
  Scratchpad read{};
  if (ReadScratchpadStep(&code, read, port) != Step::Done) return Failure(GetLastStatus());
  return JudgeDevice(read);
}

// The resolution written where asked, then the conversion.
Step Prepare(const std::vector<const RomCode*>& sensors, const ConversionPlan& plan, PortId port) {
  for (const RomCode* code : sensors) {
    if (const Step written = WriteResolution(code, plan, port); written != Step::Done) return written;
  }
  return ConvertAndWait(plan, port);
}

}  // namespace

std::vector<Reading> ReadSensors(const std::vector<RomCode>& codes, PortId port,
                                 const ConversionPlan& plan) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  std::vector<const RomCode*> sensors;
  for (const RomCode& code : codes) sensors.push_back(&code);
  if (!BeginOnPort(port) || Prepare(sensors, plan, port) != Step::Done) {
    return std::vector<Reading>(codes.size(), Failure(GetLastStatus()));
  }
  std::vector<Reading> readings;
  for (const RomCode& code : codes) {
    const bool ended = !readings.empty() && readings.back().kind == ReadingKind::CutShort;
    readings.push_back(ended ? Failure(StatusOk) : ReadOne(code, port));
  }
  return readings;
}

int ReadSensorBySkipRom(Scratchpad& buffer, PortId port, const ConversionPlan& plan) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  if (!BeginOnPort(port)) return 0;
  Scratchpad read{};
  if (Prepare({nullptr}, plan, port) != Step::Done ||
      ReadScratchpadStep(nullptr, read, port) != Step::Done) {
    return 0;
  }
  buffer = read;
  return 1;
}
