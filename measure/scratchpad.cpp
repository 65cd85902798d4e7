#include "measure/scratchpad.h"

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/transaction.h"

int ReadScratchpad(Scratchpad& buffer, PortId port) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  if (!BeginOnPort(port)) return 0;
  if (PortInterruptPending()) return CutShort();
  FlushInput(port);
  if (!OneWireReset(port)) return 0;
  if (!SendCommands({kSkipRom, kConvertT}, port)) return CutShort();
  if (!SleepUnlessInterrupted(kConversionWaitMs)) return CutShort();
  if (!OneWireReset(port)) return 0;
  if (!SendCommands({kSkipRom, kReadScratchpad}, port)) return CutShort();
  Scratchpad read{};
  if (!ReadNineBytes(read, port)) return CutShort();
  buffer = read;
  return 1;
}
