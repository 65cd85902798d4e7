#include "measure/sensor_bus_read.h"

#include <algorithm>

#include "base/status.h"

namespace {

Reading Ended(const Outcome& outcome) {
  Reading reading;
  reading.kind = outcome.kind == Outcome::Kind::CutShort ? ReadingKind::CutShort : ReadingKind::Failed;
  reading.status = outcome.status;
  return reading;
}

// The row a code's reading is decoded by; a code without one by the DS18B20's.
const ThermometerFamily& RowOf(const RomCode* code) {
  const ThermometerFamily* family = code != nullptr ? FamilyOfCode((*code)[0]) : nullptr;
  return family != nullptr ? *family : Ds18b20Family();
}

// The sensor at address (null: Skip ROM), decoded by the row of code.
Reading ReadOne(Transaction& transaction, const RomCode* address, const RomCode* code,
                PowerMode power) {
  Scratchpad read{};
  int retries = 0;
  const Outcome got = ReadScratchpadOf(transaction, address, read, retries);
  Reading reading = Ended(got);
  if (got.done() && ScratchpadUnanswered(read)) {
    reading = Ended(Outcome::Failure(StatusNoSensor));
  } else if (got.done()) {
    const ThermometerFamily* shown = code != nullptr ? FamilyOfScratchpad((*code)[0], read) : nullptr;
    reading = JudgeScratchpad(shown != nullptr ? *shown : RowOf(code), read, StatusOk);
  }
  reading.retries = retries;
  reading.power = power;
  return reading;
}

Reading Unfinished(const RomCode* code) {
  Reading reading;
  reading.kind = ReadingKind::Rejected;
  reading.flaw = Flaw::Unfinished;
  reading.part = RowOf(code).part;
  return reading;
}

// The conversion a sensor of family is planned at: its own resolution where
// it has one (as written and read back, else the plan's, else 12 bits).
ConversionSpan SpanOf(const ThermometerFamily& family, int keptBits, const ConversionPlan& plan) {
  int bits = kMostResolutionBits;
  if (family.hasResolution && keptBits != 0) bits = keptBits;
  else if (family.hasResolution && plan.resolutionBits != 0) bits = plan.resolutionBits;
  return {FamilyConversionMs(family, bits), family.hasResolution ? bits : kLeastResolutionBits};
}

ConversionSpan Longest(const std::vector<ConversionSpan>& spans) {
  if (spans.empty()) return {};
  ConversionSpan longest{0, kLeastResolutionBits};
  for (const ConversionSpan& span : spans) {
    longest.boundMs = std::max(longest.boundMs, span.boundMs);
    longest.bits = std::max(longest.bits, span.bits);
  }
  return longest;
}

// The sensors' resolutions written where asked; the span each converts in,
// and the reads each made again.
Outcome Prepare(Transaction& transaction, const std::vector<const RomCode*>& sensors,
                const ConversionPlan& plan, std::vector<ConversionSpan>& spans,
                std::vector<int>& retries) {
  for (const RomCode* code : sensors) {
    int kept = 0;
    int again = 0;
    const ThermometerFamily* family = code != nullptr ? &RowOf(code) : nullptr;
    const Outcome written = WriteResolution(transaction, code, family, plan, kept, again);
    if (!written.done()) return written;
    spans.push_back(SpanOf(RowOf(code), kept, plan));
    retries.push_back(again);
  }
  return {};
}

PowerMode BusPower(const Converted& converted, std::size_t sensors) {
  if (converted.power == PowerMode::Parasite && sensors > 1) return PowerMode::Unknown;
  return converted.power;
}

}  // namespace

std::vector<Reading> ReadSensors(const std::vector<RomCode>& codes, PortId port,
                                 const ConversionPlan& plan) {
  Transaction transaction(port);
  std::vector<const RomCode*> sensors;
  for (const RomCode& code : codes) sensors.push_back(&code);
  std::vector<ConversionSpan> spans;
  std::vector<int> retries;
  Outcome prepared = transaction.Opened();
  if (prepared.done()) prepared = Prepare(transaction, sensors, plan, spans, retries);
  const Converted converted =
      prepared.done() ? ConvertAndWait(transaction, nullptr, Longest(spans)) : Converted{prepared};
  if (!converted.outcome.done()) return std::vector<Reading>(codes.size(), Ended(converted.outcome));
  std::vector<Reading> readings;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!readings.empty() && readings.back().kind == ReadingKind::CutShort) {
      readings.push_back(Ended(Outcome::Interrupted()));
      continue;
    }
    PowerMode power = BusPower(converted, codes.size());
    if (!converted.finished) {
      // Somebody held the bus past the limit: this sensor converts alone.
      const Converted alone = ConvertAndWait(transaction, sensors[i], spans[i]);
      if (!alone.outcome.done()) {
        readings.push_back(Ended(alone.outcome));
        continue;
      }
      if (!alone.finished) {
        readings.push_back(Unfinished(sensors[i]));
        continue;
      }
      power = alone.power;
    }
    readings.push_back(ReadOne(transaction, sensors[i], sensors[i], power));
    readings.back().retries += retries[i];
  }
  return readings;
}

Reading ReadSensorBySkipRom(PortId port, const ConversionPlan& plan, const RomCode* code) {
  Transaction transaction(port);
  if (!transaction.Opened().done()) return Ended(transaction.Opened());
  // Written by Skip ROM; the family, where known, says whether it has a register.
  int kept = 0;
  int retries = 0;
  const ThermometerFamily* family = code != nullptr ? FamilyOfCode((*code)[0]) : nullptr;
  const Outcome written = WriteResolution(transaction, nullptr, family, plan, kept, retries);
  if (!written.done()) return Ended(written);
  const Converted converted = ConvertAndWait(transaction, nullptr, SpanOf(RowOf(code), kept, plan));
  if (!converted.outcome.done()) return Ended(converted.outcome);
  if (!converted.finished) return Unfinished(code);
  Reading reading = ReadOne(transaction, nullptr, code, converted.power);
  reading.retries += retries;
  return reading;
}

const char* PartOfDevice(const RomCode& code, PortId port) {
  const char* byCode = FamilyPartName(code[0]);
  if (!FamilyCodeShared(code[0])) return byCode;
  Transaction transaction(port);
  Scratchpad read{};
  int retries = 0;
  if (!transaction.Opened().done() || !ReadScratchpadOf(transaction, &code, read, retries).done() ||
      !ScratchpadValid(read)) {
    return byCode;
  }
  return FamilyOfScratchpad(code[0], read)->part;
}
