#pragma once
// The steps DS18B20 transactions are made of, shared by the window's
// one-sensor read and the reads of a bus of sensors.
#include <cstdint>
#include <initializer_list>

#include "measure/scratchpad.h"
#include "platform/serial.h"

inline constexpr std::uint8_t kSkipRom = 0xCC;
inline constexpr std::uint8_t kMatchRom = 0x55;
inline constexpr std::uint8_t kSearchRom = 0xF0;
inline constexpr std::uint8_t kConvertT = 0x44;
inline constexpr std::uint8_t kReadScratchpad = 0xBE;
// 12-bit conversions take up to 750 ms; the margin covers the clock of the device.
inline constexpr std::int32_t kConversionWaitMs = 800;

// Ends a transaction that a waiting switch or the stop cuts short: LastStatus
// StatusOk, result 0. The port goes to the switch when the transaction's
// TransactionLock is destroyed.
int CutShort();

// Sends the bytes one after the other unless a switch or stop is pending;
// false when one was. What the bytes echo is not examined.
bool SendCommands(std::initializer_list<std::uint8_t> bytes, PortId port);

// Reads the nine scratchpad bytes into read, a failed byte as 0xFF; false when
// a switch or stop came first.
bool ReadNineBytes(Scratchpad& read, PortId port);
