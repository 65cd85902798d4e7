#pragma once
// 1-Wire reset and byte exchange made of bytes echoed by the UART.
#include <cstdint>

#include "platform/serial.h"

// 1 when a device answered the reset with a presence pulse, 0 otherwise.
int OneWireReset(PortId port);
// Sends value as eight bit slots, least significant bit first; returns the bits
// the bus carried, 0xFF after a failure.
std::uint8_t OneWireTransferByte(std::uint8_t value, PortId port);
