#include "measure/transaction.h"

#include "link/one_wire.h"
#include "link/serial_link.h"

Transaction::Transaction(PortId port) : port_(port) {
  if (!BeginOnPort(port_)) opened_ = Outcome::Failure(GetLastStatus());
}

Outcome Transaction::Refused() const {
  if (!opened_.done()) return opened_;
  if (PortInterruptPending()) return Outcome::Interrupted();
  return {};
}

Outcome Transaction::Reset(bool* shorted) {
  if (const Outcome refused = Refused(); !refused.done()) return refused;
  bool low = false;
  const int present = OneWireResetSeeingShort(port_, low);
  if (shorted != nullptr) *shorted = low;
  if (present == 0 || GetLastStatus() != StatusOk) return Outcome::Failure(GetLastStatus());
  return {};
}

Outcome Transaction::Exchange(SlotBlock& block, EchoWait wait, int writes) {
  if (const Outcome refused = Refused(); !refused.done()) return refused;
  const SlotBlock written = block;
  if (!OneWireExchangeBlock(block, port_, wait)) return Outcome::Failure(GetLastStatus());
  for (int slot = 0; slot < writes && slot < block.Size(); ++slot) {
    if (block.BitAt(slot) != written.BitAt(slot)) return Outcome::Failure(StatusExchangeError);
  }
  return {};
}

Outcome Transaction::Wait(std::int32_t ms) {
  if (const Outcome refused = Refused(); !refused.done()) return refused;
  return SleepUnlessInterrupted(ms) ? Outcome{} : Outcome::Interrupted();
}

Outcome Transaction::Command(SlotBlock& block, int writes) {
  if (const Outcome reset = Reset(); !reset.done()) return reset;
  return Exchange(block, EchoWait::AsTheyCome, writes);
}

void AddAddress(SlotBlock& block, const RomCode* code) {
  if (code == nullptr) {
    block.AddByte(kSkipRom);
    return;
  }
  block.AddByte(kMatchRom);
  block.AddBytes(code->data(), kRomCodeSize);
}
