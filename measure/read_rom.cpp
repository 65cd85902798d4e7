#include "measure/read_rom.h"

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/transaction.h"

namespace {

constexpr std::uint8_t kReadRom = 0x33;
// A byte of read slots: the device pulls low the ones it sends as 0.
constexpr std::uint8_t kReadSlots = 0xFF;

}  // namespace

bool ReadRomCode(RomCode& code, PortId port) {
  LastStatus = StatusOk;
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  port = ResolvePort(port);
  if (!SerialIsOpen(port)) {
    LastStatus = StatusPortNotOpen;
    return false;
  }
  if (PortInterruptPending()) return CutShort() != 0;
  FlushInput(port);
  if (!OneWireReset(port)) return false;
  if (!SendCommands({kReadRom}, port)) return CutShort() != 0;
  RomCode read{};
  for (std::uint8_t& byte : read) {
    if (PortInterruptPending()) return CutShort() != 0;
    byte = OneWireTransferByte(kReadSlots, port);
  }
  if (!RomCodeValid(read)) return false;
  code = read;
  return true;
}
