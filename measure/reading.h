#pragma once
// What one transaction tells about a sensor. The window and ds18b20-read both
// judge a scratchpad here, so they accept the same blocks and show the same
// temperature. They name a rejected block differently: the window always
// shows a CRC error, the reader an exchange error when the last read of the
// block lost its echo (status says so).
#include <cstdint>

#include "measure/family.h"
#include "measure/scratchpad.h"

enum class ReadingKind {
  Temperature,  // a valid block that the sensor measured: raw holds it
  CrcError,     // nine bytes came back, but not a valid block
  Rejected,     // a valid block that holds no temperature: flaw says why
  Failed,       // the transaction stopped; status says why
  CutShort,     // a port switch or the stop took the port: nothing to show
};

// How a sensor draws its power, as Read Power Supply answers.
enum class PowerMode : std::uint8_t { Unknown, External, Parasite };

struct Reading {
  ReadingKind kind = ReadingKind::Failed;
  // The temperature in 1/16 °C for Temperature; for Rejected as OutOfRange
  // the value the sensor gave, for the words that tell it.
  std::int16_t raw = 0;
  std::int32_t status = 0;  // this thread's LastStatus after the transaction
  Flaw flaw = Flaw::None;   // for Rejected
  const char* part = "";    // the family row's part; "" where none is known
  int resolutionBits = 0;   // as the scratchpad says; 0 for a part without a register
  PowerMode power = PowerMode::Unknown;
  int retries = 0;          // reads of the scratchpad made again after noise
};

// The window's judgement: result and buffer as ReadScratchpad left them, on
// the thread that called it. It has no ROM code, so a DS18S20 is told by its
// scratchpad's shape; any other block is bytes 1 and 0 as they stand, with
// no range check.
Reading JudgeReading(int result, const Scratchpad& buffer);

// A block as a device of that family sent it: a valid one decoded by its row.
Reading JudgeScratchpad(const ThermometerFamily& family, const Scratchpad& read,
                        std::int32_t status);

// Nine bytes that are a device's block: not all zero (a bus held low reads
// so, and its CRC is 0 too), and byte 8 the CRC-8 of bytes 0 to 7.
bool ScratchpadValid(const Scratchpad& read);
// Nine bytes of the idle bus: nobody answered the read.
bool ScratchpadUnanswered(const Scratchpad& read);

// A thermometer's register holds its power-on value (+85 °C) until its first
// conversion ends: a sensor just plugged in, or one whose supply dropped for
// a moment, gives it, so such a reading is confirmed by converting again.
bool ShowsPowerOnValue(const Reading& reading);
