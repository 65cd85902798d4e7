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

Outcome Transaction::Exchange(SlotBlock& block, EchoWait wait) {
  if (const Outcome refused = Refused(); !refused.done()) return refused;
  if (!OneWireExchangeBlock(block, port_, wait)) return Outcome::Failure(GetLastStatus());
  return {};
}

Outcome Transaction::Wait(std::int32_t ms) {
  if (const Outcome refused = Refused(); !refused.done()) return refused;
  return SleepUnlessInterrupted(ms) ? Outcome{} : Outcome::Interrupted();
}

Outcome Transaction::Command(SlotBlock& block) {
  if (const Outcome reset = Reset(); !reset.done()) return reset;
  return Exchange(block);
}

void AddAddress(SlotBlock& block, const RomCode* code) {
  if (code == nullptr) {
    block.AddByte(kSkipRom);
    return;
  }
  block.AddByte(kMatchRom);
  block.AddBytes(code->data(), kRomCodeSize);
}
