#include "measure/transaction.h"

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"

namespace {
constexpr std::uint8_t kReadSlots = 0xFF;
}  // namespace

int CutShort() {
  LastStatus = StatusOk;
  return 0;
}

bool SendCommands(std::initializer_list<std::uint8_t> bytes, PortId port) {
  for (const std::uint8_t command : bytes) {
    if (PortInterruptPending()) return false;
    OneWireTransferByte(command, port);
  }
  return true;
}

bool ReadNineBytes(Scratchpad& read, PortId port) {
  for (std::uint8_t& byte : read) {
    if (PortInterruptPending()) return false;
    byte = OneWireTransferByte(kReadSlots, port);
  }
  return true;
}
