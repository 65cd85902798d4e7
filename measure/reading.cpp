#include "measure/reading.h"

#include <algorithm>

#include "base/status.h"
#include "measure/crc8.h"

namespace {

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

Reading JudgeReading(int result, const Scratchpad& buffer) {
  const std::int32_t status = GetLastStatus();
  if (result == 1) {
    if (CrcMatches(buffer)) return {ReadingKind::Temperature, RawTemperature(buffer), status};
    return {ReadingKind::CrcError, 0, status};
  }
  return {status == StatusOk ? ReadingKind::CutShort : ReadingKind::Failed, 0, status};
}
