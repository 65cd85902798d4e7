#include "measure/read_rom.h"

#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/block_steps.h"

namespace {

constexpr std::uint8_t kReadRom = 0x33;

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
  if (ResetStep(port) != Step::Done) return false;
  // The command and the eight bytes the device sends, in one block.
  SlotBlock block{kReadRom};
  const int first = block.Size();
  block.AddReadBytes(kRomCodeSize);
  if (ExchangeStep(block, port) != Step::Done) return false;
  RomCode read{};
  for (int i = 0; i < kRomCodeSize; ++i) read[static_cast<std::size_t>(i)] = block.ByteAt(first + 8 * i);
  if (!RomCodeValid(read)) return false;
  code = read;
  return true;
}
