#include "measure/rom_search.h"

#include <algorithm>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/transaction.h"

namespace {

constexpr int kRomBits = 8 * kRomCodeSize;
constexpr int kNoDiscrepancy = -1;
constexpr int kReadSlot = 1;

enum class PassEnd { Code, Nobody, Failed, CutShort };

struct Pass {
  RomCode code{};
  // The last bit where devices differed and the 0 branch was taken, which the
  // next pass takes as 1; kNoDiscrepancy when every branch is done.
  int discrepancy = kNoDiscrepancy;
};

bool BitOf(const RomCode& code, int bit) { return ((code[bit / 8] >> (bit % 8)) & 1) != 0; }

void SetBit(RomCode& code, int bit, bool value) {
  const auto mask = static_cast<std::uint8_t>(1U << (bit % 8));
  code[bit / 8] = static_cast<std::uint8_t>(value ? code[bit / 8] | mask : code[bit / 8] & ~mask);
}

// Where every device holds a 0 and another a 1, the branch follows the
// previous code below its last discrepancy, turns to 1 at it and starts with 0
// above it.
bool ChooseBranch(const Pass& previous, int bit, Pass& pass) {
  bool branch = bit < previous.discrepancy ? BitOf(previous.code, bit)
                                           : bit == previous.discrepancy;
  if (!branch) pass.discrepancy = bit;
  return branch;
}

// Reads one bit and its complement from every device still in the pass and
// writes the branch taken.
PassEnd SearchBit(const Pass& previous, int bit, PortId port, Pass& pass) {
  int read[2] = {0, 0};
  for (int& value : read) {
    if (PortInterruptPending()) return PassEnd::CutShort;
    value = OneWireTransferBit(kReadSlot, port);
    if (GetLastStatus() != StatusOk) return PassEnd::Failed;
  }
  if (read[0] == 1 && read[1] == 1) return PassEnd::Nobody;
  const bool branch = read[0] != read[1] ? read[0] == 1 : ChooseBranch(previous, bit, pass);
  SetBit(pass.code, bit, branch);
  if (PortInterruptPending()) return PassEnd::CutShort;
  OneWireTransferBit(branch ? 1 : 0, port);
  return GetLastStatus() == StatusOk ? PassEnd::Code : PassEnd::Failed;
}

PassEnd SearchPass(const Pass& previous, PortId port, Pass& pass) {
  if (!OneWireReset(port)) return GetLastStatus() == StatusNoSensor ? PassEnd::Nobody : PassEnd::Failed;
  if (!SendCommands({kSearchRom}, port)) return PassEnd::CutShort;
  if (GetLastStatus() != StatusOk) return PassEnd::Failed;
  for (int bit = 0; bit < kRomBits; ++bit) {
    const PassEnd end = SearchBit(previous, bit, port, pass);
    if (end != PassEnd::Code) return end;
  }
  return PassEnd::Code;
}

// A device that leaves before the branch to it turns the pass onto a code
// found before, which is kept once.
void Keep(const RomCode& code, SearchResult& result) {
  if (!RomCodeValid(code)) {
    ++result.rejected;
  } else if (std::find(result.codes.begin(), result.codes.end(), code) == result.codes.end()) {
    result.codes.push_back(code);
  }
}

SearchResult Ended(SearchResult result, SearchEnd end) {
  result.end = end;
  if (end == SearchEnd::NoDevice || end == SearchEnd::DeviceLeft) LastStatus = StatusNoSensor;
  if (end == SearchEnd::CutShort) CutShort();
  result.status = GetLastStatus();
  return result;
}

SearchEnd EndOfPass(PassEnd end, const SearchResult& result) {
  switch (end) {
    case PassEnd::Nobody:
      return result.codes.empty() ? SearchEnd::NoDevice : SearchEnd::DeviceLeft;
    case PassEnd::CutShort:
      return SearchEnd::CutShort;
    default:
      return SearchEnd::Failed;
  }
}

}  // namespace

SearchResult SearchRom(PortId port) {
  LastStatus = StatusOk;
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  port = ResolvePort(port);
  SearchResult result;
  if (!SerialIsOpen(port)) {
    LastStatus = StatusPortNotOpen;
    return Ended(result, SearchEnd::Failed);
  }
  if (PortInterruptPending()) return Ended(result, SearchEnd::CutShort);
  FlushInput(port);
  Pass previous;
  for (int passes = 0; passes < kMaxSearchPasses; ++passes) {
    Pass pass;
    const PassEnd end = SearchPass(previous, port, pass);
    if (end != PassEnd::Code) return Ended(result, EndOfPass(end, result));
    Keep(pass.code, result);
    if (pass.discrepancy == kNoDiscrepancy) return Ended(result, SearchEnd::Complete);
    previous = pass;
  }
  return Ended(result, SearchEnd::NoEnd);
}
