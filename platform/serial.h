#pragma once
// The serial facility: ports registered under a PortId, each an open device.
// The registry is portable (serial.cpp); the devices are per OS (serial_device.h).
#include <cstdint>

using PortId = std::int32_t;

// Asks SerialOpen to allocate a new PortId.
inline constexpr PortId AnyPort = -1;

enum class ControlLine { Dtr, Rts };

// Nonzero on success: the new PortId for AnyPort, 1 for a fixed number (which
// the caller already knows). A port already under a fixed number is closed first.
PortId SerialOpen(PortId number, const char* name, int baud, int parity, int dataBits,
                  double stopBits, int handshake, int rxQueue, int txQueue);
// -1 closes every open port; a PortId that names no open port is ignored.
void SerialClose(PortId port);
bool SerialIsOpen(PortId port);
bool SerialSetControlLine(PortId port, ControlLine line, bool raise);
// Bytes received and waiting; 0 when the PortId names no port.
int SerialInputCount(PortId port);
// Returns once input is waiting or timeoutMs have passed, whichever is first;
// at once when the PortId names no port. Where the platform has no such wait
// it returns at once and the caller polls.
void SerialWaitInput(PortId port, int timeoutMs);
// Bytes moved; 0 on failure.
int SerialRead(PortId port, void* buffer, int count);
int SerialWrite(PortId port, const void* buffer, int count);
// The device handle of an open port, 0 when there is none.
std::intptr_t SerialHandle(PortId port);

// Changes the baud rate of the device behind handle, keeping DTR and RTS under
// enable control (Windows: the DCB with its flags ORed with 0x5011).
// False when the line settings cannot be read or written.
bool SerialChangeBaudRate(std::intptr_t handle, int baud);
