#include "measure/block_steps.h"

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "measure/transaction.h"

namespace {

Step Interrupted() {
  CutShort();
  return Step::CutShort;
}

}  // namespace

void AddAddress(SlotBlock& block, const RomCode* code) {
  if (code == nullptr) {
    block.AddByte(kSkipRom);
    return;
  }
  block.AddByte(kMatchRom);
  block.AddBytes(code->data(), kRomCodeSize);
}

Step ResetStep(PortId port) {
  if (PortInterruptPending()) return Interrupted();
  bool shorted = false;
  const int present = OneWireResetSeeingShort(port, shorted);
  return present != 0 && GetLastStatus() == StatusOk ? Step::Done : Step::Failed;
}

Step ExchangeStep(SlotBlock& block, PortId port, EchoWait wait) {
  if (PortInterruptPending()) return Interrupted();
  return OneWireExchangeBlock(block, port, wait) ? Step::Done : Step::Failed;
}

Step ReadScratchpadStep(const RomCode* code, Scratchpad& read, PortId port) {
  if (const Step reset = ResetStep(port); reset != Step::Done) return reset;
  SlotBlock block;
  AddAddress(block, code);
  block.AddByte(kReadScratchpad);
  const int first = block.Size();
  block.AddReadBytes(kScratchpadSize);
  if (const Step got = ExchangeStep(block, port); got != Step::Done) return got;
  for (int i = 0; i < kScratchpadSize; ++i) {
    read[static_cast<std::size_t>(i)] = block.ByteAt(first + 8 * i);
  }
  return Step::Done;
}

Step WaitStep(std::int32_t ms) { return SleepUnlessInterrupted(ms) ? Step::Done : Interrupted(); }
