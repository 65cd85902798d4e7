#pragma once
// The bytes a UART sends as 1-Wire time slots, and how late an echo may come:
// shared by the window's slot-at-a-time exchange and ds18b20-read's blocks.
#include <cstdint>

// At 115200 baud a bit lasts 8.68 us. A write-0 slot must stay low 60 to
// 120 us: 0x00 is low for the start bit and eight data bits, 78.1 us. A
// write-1 or read slot must go low for 1 to 15 us: 0xFF is low for the start
// bit only, 8.7 us. A device answering a read slot with 0 holds the line low
// for 15 us from the falling edge; the UART samples data bit 0 in its middle,
// 13.0 us after that edge, so the lowest echo bit is the bit on the bus.
inline constexpr std::uint8_t kSlotOne = 0xFF;
inline constexpr std::uint8_t kSlotZero = 0x00;
// Eight read slots that no device pulls low: the idle bus, all ones. A byte
// of read slots is sent as this, and a failed exchange returns it.
inline constexpr std::uint8_t kIdleBusByte = 0xFF;

// The echo of a reset takes 1.04 ms and of a byte's eight slots under 1 ms;
// anything later than this is no echo.
inline constexpr std::int32_t kEchoDeadlineMs = 100;
