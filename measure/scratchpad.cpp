#include "measure/scratchpad.h"

#include "app/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"

namespace {

constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kConvertT = 0x44;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kReadSlots = 0xFF;
// 12-bit conversions take up to 750 ms; the margin covers the clock of the device.
constexpr std::int32_t kConversionWaitMs = 800;

// Gives the port up to a waiting switch or stop; the cycle then changes nothing.
int CutShort() {
  LastStatus = StatusOk;
  return 0;
}

// Sends the bytes one after the other unless a switch or stop is pending.
bool SendCommands(std::uint8_t first, std::uint8_t second, PortId port) {
  for (const std::uint8_t command : {first, second}) {
    if (PortInterruptPending()) return false;
    OneWireTransferByte(command, port);
  }
  return true;
}

}  // namespace

int ReadScratchpad(Scratchpad& buffer, PortId port) {
  LastStatus = StatusOk;
  // No GuiSetText while this is held (link/port_lock.h).
  const TransactionLock lock;
  port = ResolvePort(port);
  if (!SerialIsOpen(port)) {
    LastStatus = StatusPortNotOpen;
    return 0;
  }
  if (PortInterruptPending()) return CutShort();
  FlushInput(port);
  if (!OneWireReset(port)) return 0;
  if (!SendCommands(kSkipRom, kConvertT, port)) return CutShort();
  if (!SleepUnlessInterrupted(kConversionWaitMs)) return CutShort();
  if (!OneWireReset(port)) return 0;
  if (!SendCommands(kSkipRom, kReadScratchpad, port)) return CutShort();
  Scratchpad read{};
  for (std::uint8_t& byte : read) {
    if (PortInterruptPending()) return CutShort();
    byte = OneWireTransferByte(kReadSlots, port);
  }
  buffer = read;
  return 1;
}
