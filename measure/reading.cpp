#include "measure/reading.h"

#include <algorithm>

#include "base/status.h"
#include "link/slot_bytes.h"
#include "measure/crc8.h"

bool ScratchpadValid(const Scratchpad& read) {
  return std::any_of(read.begin(), read.end(), [](std::uint8_t b) { return b != 0; }) &&
         OneWireCrc8(read.data(), kScratchpadSize - 1) == read[kScratchpadSize - 1];
}

bool ScratchpadUnanswered(const Scratchpad& read) {
  return std::all_of(read.begin(), read.end(), [](std::uint8_t b) { return b == kIdleBusByte; });
}

Reading JudgeScratchpad(const ThermometerFamily& family, const Scratchpad& read,
                        std::int32_t status) {
  Reading reading;
  reading.status = status;
  if (!ScratchpadValid(read)) {
    reading.kind = ReadingKind::CrcError;
    return reading;
  }
  const Decoded decoded = DecodeScratchpad(family, read);
  reading.part = family.part;
  reading.resolutionBits = decoded.resolutionBits;
  reading.flaw = decoded.flaw;
  reading.kind = decoded.flaw == Flaw::None ? ReadingKind::Temperature : ReadingKind::Rejected;
  // An out-of-range value is kept for the words that tell it, never as a temperature.
  reading.raw = decoded.flaw == Flaw::None || decoded.flaw == Flaw::OutOfRange ? decoded.sixteenths : 0;
  return reading;
}

Reading JudgeReading(int result, const Scratchpad& buffer) {
  const std::int32_t status = GetLastStatus();
  Reading reading;
  reading.status = status;
  if (result != 1) {
    reading.kind = status == StatusOk ? ReadingKind::CutShort : ReadingKind::Failed;
    return reading;
  }
  if (!ScratchpadValid(buffer)) {
    reading.kind = ReadingKind::CrcError;
    return reading;
  }
  const ThermometerFamily& family = FamilyOfUnnamedScratchpad(buffer);
  reading.kind = ReadingKind::Temperature;
  reading.part = family.part;
  reading.raw = family.layout == ScratchpadLayout::Ds18s20
                    ? DecodeScratchpad(family, buffer).sixteenths
                    : static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[1] << 8 | buffer[0]));
  return reading;
}

bool ShowsPowerOnValue(const Reading& reading) {
  const ThermometerFamily* family = FamilyOfPart(reading.part);
  return reading.kind == ReadingKind::Temperature && family != nullptr && family->hasPowerOnValue &&
         reading.raw == family->powerOnSixteenths;
}
