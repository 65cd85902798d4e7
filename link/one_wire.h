#pragma once
// 1-Wire reset, byte and bit exchange made of bytes echoed by the UART.
#include <cstdint>

#include "platform/serial.h"

// 1 when a device answered the reset with a presence pulse, 0 otherwise.
int OneWireReset(PortId port);
// Sends value as eight bit slots, least significant bit first; returns the bits
// the bus carried, 0xFF after a failure.
std::uint8_t OneWireTransferByte(std::uint8_t value, PortId port);
// One slot, as the search needs: writes bit (a 1 slot also reads) and returns
// the bit the bus carried, 0 or 1; 1, the idle bus, after a failure. Timing,
// deadline, flush and LastStatus as for a byte.
int OneWireTransferBit(int bit, PortId port);
