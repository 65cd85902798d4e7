#include "link/one_wire.h"

#include "app/status.h"
#include "link/serial_link.h"
#include "platform/clock.h"

namespace {

// At 9600 baud 0xF0 holds the line low for 520.8 us, a reset pulse; a device's
// presence pulse pulls one of the high data bits low, so the echo differs.
constexpr std::uint8_t kResetByte = 0xF0;
// At 115200 baud 0xFF is low for 8.7 us (write 1 or read), 0x00 for 78.1 us (write 0).
constexpr std::uint8_t kSlotOne = 0xFF;
constexpr std::uint8_t kSlotZero = 0x00;
// The echo of a reset takes 1.04 ms and of a byte's eight slots under 1 ms;
// anything later than this is no echo.
constexpr std::int32_t kEchoDeadlineMs = 100;
constexpr std::int32_t kResetPollMs = 2;

// Reads the single byte waiting as the echo; false when not exactly one is there.
bool ReadEcho(PortId port, std::uint8_t& echo) {
  if (SerialInputCount(port) != 1) return false;
  echo = 0;
  return SerialRead(port, &echo, 1) == 1;
}

}  // namespace

int OneWireReset(PortId port) {
  port = ResolvePort(port);
  LastStatus = StatusOk;
  if (!SerialIsOpen(port)) {
    LastStatus = StatusPortNotOpen;
    return 0;
  }
  if (!SetBaudRate(port, kResetBaud)) return 0;
  FlushInput(port);
  SerialWrite(port, &kResetByte, 1);
  const std::int32_t start = ClockMs();
  do {
    SleepMs(kResetPollMs);
  } while (SerialInputCount(port) <= 0 && ElapsedMs(start, ClockMs()) <= kEchoDeadlineMs);

  int present = 0;
  std::uint8_t echo = 0;
  if (!ReadEcho(port, echo) || echo == kResetByte) {
    LastStatus = StatusNoSensor;
  } else {
    present = 1;
  }
  if (!SetBaudRate(port, kLinkBaud)) LastStatus = StatusBaudError;
  return present;
}

std::uint8_t OneWireTransferByte(std::uint8_t value, PortId port) {
  port = ResolvePort(port);
  LastStatus = StatusOk;
  if (!SerialIsOpen(port)) {
    LastStatus = StatusPortNotOpen;
    return 0xFF;
  }
  FlushInput(port);
  const std::int32_t start = ClockMs();
  std::uint8_t result = 0xFF;
  for (int slot = 0; slot < 8; ++slot) {
    const std::uint8_t slotByte = (value & 1) != 0 ? kSlotOne : kSlotZero;
    value = static_cast<std::uint8_t>(value >> 1);
    SerialWrite(port, &slotByte, 1);
    while (SerialInputCount(port) <= 0 && ElapsedMs(start, ClockMs()) <= kEchoDeadlineMs) {
    }
    std::uint8_t echo = 0;
    if (!ReadEcho(port, echo)) {
      LastStatus = StatusExchangeError;
      return 0xFF;
    }
    result = static_cast<std::uint8_t>((result >> 1) | ((echo & 1) << 7));
  }
  return result;
}
