#include "measure/rom_search.h"

#include <algorithm>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "link/slot_block.h"
#include "measure/transaction.h"

namespace {

constexpr int kRomBits = 8 * kRomCodeSize;
constexpr int kNoDiscrepancy = -1;

enum class PassEnd { Code, Nobody, Shorted, Failed, CutShort };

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

// Where some devices hold a 0 and others a 1, the branch follows the previous
// code below its last discrepancy, turns to 1 at it and starts with 0 above it.
bool ChooseBranch(const Pass& previous, int bit, Pass& pass) {
  bool branch = bit < previous.discrepancy ? BitOf(previous.code, bit)
                                           : bit == previous.discrepancy;
  if (!branch) pass.discrepancy = bit;
  return branch;
}

// The two read slots of a bit position: its bit and its complement from every
// device still in the pass.
void AddReadPair(SlotBlock& block) {
  block.AddBit(1);
  block.AddBit(1);
}

// One round trip: the search command's eight slots, or the branch taken at
// the position before, then the read pair of the next position, if any.
PassEnd Exchange(SlotBlock& block, PortId port) {
  if (PortInterruptPending()) return PassEnd::CutShort;
  return OneWireExchangeBlock(block, port) ? PassEnd::Code : PassEnd::Failed;
}

// Takes the branch at bit from the read pair at the end of block (the bit,
// then its complement).
PassEnd Branch(const SlotBlock& block, const Pass& previous, int bit, Pass& pass, bool& branch) {
  const int read = block.BitAt(block.Size() - 2);
  const int complement = block.BitAt(block.Size() - 1);
  if (read == 1 && complement == 1) return PassEnd::Nobody;
  branch = read != complement ? read == 1 : ChooseBranch(previous, bit, pass);
  SetBit(pass.code, bit, branch);
  return PassEnd::Code;
}

PassEnd SearchPass(const Pass& previous, PortId port, Pass& pass) {
  bool shorted = false;
  if (PortInterruptPending()) return PassEnd::CutShort;
  if (!OneWireResetSeeingShort(port, shorted)) {
    return GetLastStatus() == StatusNoSensor ? PassEnd::Nobody : PassEnd::Failed;
  }
  if (GetLastStatus() != StatusOk) return PassEnd::Failed;
  SlotBlock block{kSearchRom};
  AddReadPair(block);
  for (int bit = 0; bit < kRomBits; ++bit) {
    if (const PassEnd sent = Exchange(block, port); sent != PassEnd::Code) return sent;
    // A line held low through the reset reads 0 in both slots as well.
    const bool bothLow = block.BitAt(block.Size() - 2) == 0 && block.BitAt(block.Size() - 1) == 0;
    if (shorted && bothLow) return PassEnd::Shorted;
    bool branch = false;
    if (const PassEnd end = Branch(block, previous, bit, pass, branch); end != PassEnd::Code) return end;
    block = SlotBlock{};
    block.AddBit(branch ? 1 : 0);
    if (bit + 1 < kRomBits) AddReadPair(block);
  }
  return Exchange(block, port);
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
  if (end == SearchEnd::Shorted) LastStatus = StatusExchangeError;
  if (end == SearchEnd::CutShort) CutShort();
  result.status = GetLastStatus();
  return result;
}

SearchEnd EndOfPass(PassEnd end, const SearchResult& result) {
  switch (end) {
    case PassEnd::Nobody:
      return result.codes.empty() ? SearchEnd::NoDevice : SearchEnd::DeviceLeft;
    case PassEnd::Shorted:
      return SearchEnd::Shorted;
    case PassEnd::CutShort:
      return SearchEnd::CutShort;
    default:
      return SearchEnd::Failed;
  }
}

}  // namespace

SearchResult SearchRom(PortId port) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  SearchResult result;
  if (!BeginOnPort(port)) return Ended(result, SearchEnd::Failed);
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
