#pragma once
// What one ReadScratchpad call tells about the sensor. The window and
// ds18b20-read both judge a transaction here, so they accept the same blocks
// and show the same temperature. They name a rejected block differently: the
// window always shows a CRC error, the reader an exchange error when the last
// read of the block lost its echo (status says so).
#include <cstdint>

#include "measure/scratchpad.h"

enum class ReadingKind {
  Temperature,  // the CRC matched: raw holds the temperature
  CrcError,     // nine bytes came back, but not a valid block
  Failed,       // the transaction stopped; status says why
  CutShort,     // a port switch or the stop took the port: nothing to show
};

struct Reading {
  ReadingKind kind;
  std::int16_t raw;     // 1/16 degC, only for Temperature
  std::int32_t status;  // this thread's LastStatus after the transaction
};

// result and buffer as ReadScratchpad left them, on the thread that called it.
Reading JudgeReading(int result, const Scratchpad& buffer);
