#include "measure/scratchpad.h"

#include <initializer_list>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "link/slot_bytes.h"

namespace {

constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kReadScratchpad = 0xBE;
// A 12-bit conversion takes up to 750 ms; the margin covers the device's clock.
constexpr std::int32_t kConversionWaitMs = 800;

// Ends a transaction that a waiting switch or the stop cuts short: LastStatus
// StatusOk, result 0. The port goes to the switch when the lock is released.
int EndInterrupted() {
  LastStatus = StatusOk;
  return 0;
}

// The bytes one after the other unless a switch or stop is pending; false
// when one was. What they echo is not examined.
bool SendCommands(std::initializer_list<std::uint8_t> bytes, PortId port) {
  for (const std::uint8_t command : bytes) {
    if (PortInterruptPending()) return false;
    OneWireTransferByte(command, port);
  }
  return true;
}

// The nine bytes, a failed one as 0xFF; false when a switch or stop came first.
bool ReadNineBytes(Scratchpad& read, PortId port) {
  for (std::uint8_t& byte : read) {
    if (PortInterruptPending()) return false;
    byte = OneWireTransferByte(kIdleBusByte, port);
  }
  return true;
}

}  // namespace

int ReadScratchpad(Scratchpad& buffer, PortId port) {
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  if (!BeginOnPort(port)) return 0;
  if (PortInterruptPending()) return EndInterrupted();
  FlushInput(port);
  if (!OneWireReset(port)) return 0;
  if (!SendCommands({kSkipRom, kConvertT}, port)) return EndInterrupted();
  if (!SleepUnlessInterrupted(kConversionWaitMs)) return EndInterrupted();
  if (!OneWireReset(port)) return 0;
  if (!SendCommands({kSkipRom, kReadScratchpad}, port)) return EndInterrupted();
  Scratchpad read{};
  if (!ReadNineBytes(read, port)) return EndInterrupted();
  buffer = read;
  return 1;
}
