#pragma once
// How a search ended, in one word a test's case can name.
#include "base/status.h"
#include "measure/rom_search.h"

enum class Ended { Complete, NoDevice, DeviceLeft, NoEnd, Shorted, Failed, CutShort };

inline Ended EndOf(const SearchResult& result) {
  if (result.note == SearchNote::DeviceLeft) return Ended::DeviceLeft;
  if (result.note == SearchNote::NoEnd) return Ended::NoEnd;
  if (result.note == SearchNote::Shorted) return Ended::Shorted;
  if (result.outcome.kind == Outcome::Kind::CutShort) return Ended::CutShort;
  if (result.outcome.done()) return Ended::Complete;
  return result.outcome.status == StatusNoSensor ? Ended::NoDevice : Ended::Failed;
}
