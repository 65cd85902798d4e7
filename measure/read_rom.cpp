#include "measure/read_rom.h"

#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/block_steps.h"

namespace {

constexpr std::uint8_t kReadRom = 0x33;

}  // namespace

bool ReadRomCode(RomCode& code, PortId port) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  if (!BeginOnPort(port) || ResetStep(port) != Step::Done) return false;
  // The command and the code's 64 read slots in one block.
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
