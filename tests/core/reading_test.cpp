#include "measure/reading.h"

#include <gtest/gtest.h>

#include "base/status.h"
#include "support/device_bus.h"

namespace {

// -10.125 degC as a DS18B20 sends it, with its CRC-8.
constexpr Scratchpad kMinusTen = {0x5E, 0xFF, 0x4B, 0x46, 0x7F, 0xFF, 0x02, 0x10, 0xB6};

}  // namespace

struct JudgeCase {
  const char* what;
  int result;
  std::int32_t status;
  Scratchpad buffer;
  ReadingKind kind;
  std::int16_t raw;
};

void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.what; }

class JudgeReadingTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeReadingTest, SaysWhatTheTransactionFound) {
  const JudgeCase& c = GetParam();
  LastStatus = c.status;
  const Reading reading = JudgeReading(c.result, c.buffer);
  EXPECT_EQ(reading.kind, c.kind);
  EXPECT_EQ(reading.status, c.status);
  if (c.kind == ReadingKind::Temperature) {
    EXPECT_EQ(reading.raw, c.raw);
  }
  LastStatus = StatusOk;
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, JudgeReadingTest,
    testing::Values(
        JudgeCase{"valid block", 1, StatusOk, kMinusTen, ReadingKind::Temperature, -162},
        JudgeCase{"nine zero bytes: a shorted bus", 1, StatusOk, ScratchpadFilled(0x00),
                  ReadingKind::CrcError, 0},
        JudgeCase{"nine 0xFF bytes", 1, StatusExchangeError, ScratchpadFilled(0xFF),
                  ReadingKind::CrcError, 0},
        JudgeCase{"a DS18S20 by its shape", 1, StatusOk, Ds18s20ScratchpadFor(-1, 0x04),
                  ReadingKind::Temperature, -8},
        // The window keeps every value as the register has it, no range check.
        JudgeCase{"a DS18B20 register past the part's range", 1, StatusOk, ScratchpadFor(0x7FFF),
                  ReadingKind::Temperature, 0x7FFF},
        JudgeCase{"stopped with a status", 0, StatusNoSensor, kMinusTen, ReadingKind::Failed, 0},
        JudgeCase{"stopped by a switch or the stop", 0, StatusOk, kMinusTen,
                  ReadingKind::CutShort, 0}));
