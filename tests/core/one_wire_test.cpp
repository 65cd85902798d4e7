#include "link/one_wire.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/case_name.h"
#include "support/core_fixture.h"
#include "support/fake_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Answers a reset byte with the given bytes, slots by loopback.
auto ResetAnswer(Bytes answer) {
  return [answer](std::uint8_t written, int baud) {
    return baud == 9600 ? answer : Bytes{written};
  };
}

}  // namespace

class OneWireTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake_clock::Reset();
  }
};

struct ResetCase {
  const char* what;
  Bytes answer;
  bool failReads;
  int refuseBaud;
  int result;
  std::int32_t status;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.what; }

class OneWireResetTest : public OneWireTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(OneWireResetTest, OutcomeAndStatus) {
  const ResetCase& c = GetParam();
  ScriptedPort& port = OpenSensor();
  port.echo = ResetAnswer(c.answer);
  port.failReads = c.failReads;
  port.refuseBaud = c.refuseBaud;
  port.Receive({0x12});  // stale input, never taken for the echo
  LastStatus = StatusExchangeError;
  EXPECT_EQ(OneWireReset(UseCurrentPort), c.result);
  EXPECT_EQ(GetLastStatus(), c.status);
  if (c.refuseBaud == 9600) {
    EXPECT_TRUE(port.written.empty());
    return;
  }
  EXPECT_EQ(port.written, (std::vector<WrittenByte>{{9600, 0xF0}}));
  EXPECT_EQ(port.settings.baud, c.refuseBaud == 115200 ? 9600 : 115200);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OneWireResetTest,
    testing::Values(ResetCase{"presence", {0xE0}, false, 0, 1, StatusOk},
                    ResetCase{"bus held low", {0x00}, false, 0, 1, StatusOk},
                    ResetCase{"no device", {0xF0}, false, 0, 0, StatusNoSensor},
                    ResetCase{"no echo", {}, false, 0, 0, StatusNoSensor},
                    ResetCase{"two bytes", {0xE0, 0xE0}, false, 0, 0, StatusNoSensor},
                    ResetCase{"read fails", {0xE0}, true, 0, 0, StatusNoSensor},
                    ResetCase{"switch to 9600 fails", {0xE0}, false, 9600, 0, StatusBaudError},
                    ResetCase{"switch back fails", {0xE0}, false, 115200, 1, StatusBaudError},
                    ResetCase{"switch back fails, no device", {0xF0}, false, 115200, 0,
                              StatusBaudError}),
    CaseName<ResetCase>);

TEST_F(OneWireTest, MissingResetEchoEndsTheWaitJustPast100Ms) {
  for (const std::int32_t start : {0, INT32_MAX - 30, -5}) {
    Clean();
    ScriptedPort& port = OpenSensor();
    port.echo = ResetAnswer({});
    fake_clock::Set(start);
    EXPECT_EQ(OneWireReset(UseCurrentPort), 0);
    const std::int32_t took = ElapsedMs(start, fake_clock::Now());
    EXPECT_GT(took, 100) << start;
    EXPECT_LT(took, 115) << start;
  }
}

TEST_F(OneWireTest, LateResetEchoWithinTheDeadlineCounts) {
  ScriptedPort& port = OpenSensor();
  port.echo = ResetAnswer({0xE0});
  port.echoDelayMs = 90;
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
}

TEST_F(OneWireTest, TransferSendsSlotBytesLeastSignificantFirst) {
  ScriptedPort& port = OpenSensor();
  port.Receive({0x77});
  EXPECT_EQ(OneWireTransferByte(0xA5, UseCurrentPort), 0xA5);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  const std::vector<WrittenByte> slots{{115200, 0xFF}, {115200, 0x00}, {115200, 0xFF},
                                       {115200, 0x00}, {115200, 0x00}, {115200, 0xFF},
                                       {115200, 0x00}, {115200, 0xFF}};
  EXPECT_EQ(port.written, slots);
}

TEST_F(OneWireTest, OnlyTheLowestEchoBitCounts) {
  ScriptedPort& port = OpenSensor();
  port.echo = [](std::uint8_t written, int) { return Bytes{static_cast<std::uint8_t>(written ^ 0xFE)}; };
  EXPECT_EQ(OneWireTransferByte(0x3C, UseCurrentPort), 0x3C);
  // A device holding the line low in every slot reads as zeros.
  port.echo = [](std::uint8_t, int) { return Bytes{0x00}; };
  EXPECT_EQ(OneWireTransferByte(0xFF, UseCurrentPort), 0x00);
  EXPECT_EQ(GetLastStatus(), StatusOk);
}

TEST_F(OneWireTest, TransferOnAPortThatIsNotOpenWritesNothing) {
  ScriptedPort& port = OpenSensor();
  CloseSensorPort(UseCurrentPort);
  EXPECT_EQ(OneWireTransferByte(0x00, UseCurrentPort), 0xFF);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_EQ(OneWireTransferByte(0x00, 999), 0xFF);
  EXPECT_TRUE(port.written.empty());
}

struct SlotFailure {
  const char* what;
  int failingSlot;  // 1-based
  Bytes echo;
  bool failReads;
};

void PrintTo(const SlotFailure& c, std::ostream* os) { *os << c.what; }

class TransferFailureTest : public OneWireTest, public testing::WithParamInterface<SlotFailure> {};

TEST_P(TransferFailureTest, StopsAtTheFailingSlot) {
  const SlotFailure& c = GetParam();
  ScriptedPort& port = OpenSensor();
  int slot = 0;
  port.echo = [&](std::uint8_t written, int) {
    return ++slot == c.failingSlot ? c.echo : Bytes{written};
  };
  port.failReads = c.failReads;
  EXPECT_EQ(OneWireTransferByte(0x00, UseCurrentPort), 0xFF);
  EXPECT_EQ(GetLastStatus(), StatusExchangeError);
  EXPECT_EQ(port.written.size(), static_cast<std::size_t>(c.failingSlot));
}

INSTANTIATE_TEST_SUITE_P(Failures, TransferFailureTest,
                         testing::Values(SlotFailure{"missing", 3, {}, false},
                                         SlotFailure{"two bytes", 1, {0x00, 0x00}, false},
                                         SlotFailure{"read fails", 1, {0x00}, true}));

TEST_F(OneWireTest, OneDeadlineCoversTheWholeByteAlsoAcrossTheWrap) {
  struct Case {
    std::int32_t start;
    std::int32_t delayPerSlot;
    std::size_t slotsSent;
    std::int32_t status;
  };
  // 28 ms a slot passes three slots but not a fourth, although each echo comes
  // within 100 ms of its own slot; 7 ms a slot passes all eight.
  const Case cases[] = {{0, 28, 4, StatusExchangeError},
                        {INT32_MAX - 50, 28, 4, StatusExchangeError},
                        {INT32_MAX - 50, 7, 8, StatusOk}};
  for (const Case& c : cases) {
    Clean();
    ScriptedPort& port = OpenSensor();
    port.echoDelayMs = c.delayPerSlot;
    fake_clock::Set(c.start);
    OneWireTransferByte(0x5A, UseCurrentPort);
    EXPECT_EQ(GetLastStatus(), c.status) << c.start << " " << c.delayPerSlot;
    EXPECT_EQ(port.written.size(), c.slotsSent) << c.start << " " << c.delayPerSlot;
  }
}

TEST_F(OneWireTest, StatusOfAGoodExchangeReplacesAnEarlierFailure) {
  ScriptedPort& port = OpenSensor();
  port.echo = ResetAnswer({0xF0});
  EXPECT_EQ(OneWireReset(UseCurrentPort), 0);
  ASSERT_EQ(GetLastStatus(), StatusNoSensor);
  EXPECT_EQ(OneWireTransferByte(0x44, UseCurrentPort), 0x44);
  EXPECT_EQ(GetLastStatus(), StatusOk);
}

TEST_F(OneWireTest, EveryEchoByteValue) {
  ScriptedPort& port = OpenSensor();
  for (int value = 0; value < 256; ++value) {
    const auto echo = static_cast<std::uint8_t>(value);
    port.echo = [echo](std::uint8_t, int) { return Bytes{echo}; };
    EXPECT_EQ(OneWireReset(UseCurrentPort), echo != 0xF0 ? 1 : 0) << value;
    EXPECT_EQ(GetLastStatus(), echo != 0xF0 ? StatusOk : StatusNoSensor) << value;
    EXPECT_EQ(OneWireTransferByte(0xFF, UseCurrentPort), (echo & 1) != 0 ? 0xFF : 0x00) << value;
    EXPECT_EQ(GetLastStatus(), StatusOk) << value;
  }
}

TEST_F(OneWireTest, TheReadersResetTellsAShortAndNoiseFromAPresence) {
  struct Case {
    std::uint8_t echo;
    int present;
    bool shorted;
    std::int32_t status;
  };
  // A presence pulse ends before the UART samples the last data bit; the
  // master holds bits 0 to 3 low itself, so a 1 there is noise, and only
  // 0xF0 exactly is nobody.
  const Case cases[] = {{0xE0, 1, false, StatusOk},  {0x80, 1, false, StatusOk},
                        {0x00, 1, true, StatusOk},   {0x70, 1, true, StatusOk},
                        {0xF0, 0, false, StatusNoSensor}, {0xE1, 0, false, StatusExchangeError},
                        {0xF8, 0, false, StatusExchangeError}, {0x0F, 0, false, StatusExchangeError}};
  for (const Case& c : cases) {
    Clean();
    ScriptedPort& port = OpenSensor();
    port.echo = ResetAnswer({c.echo});
    bool shorted = !c.shorted;
    EXPECT_EQ(OneWireResetSeeingShort(UseCurrentPort, shorted), c.present) << int{c.echo};
    EXPECT_EQ(shorted, c.shorted) << int{c.echo};
    EXPECT_EQ(GetLastStatus(), c.status) << int{c.echo};
    EXPECT_EQ(port.settings.baud, 115200) << int{c.echo};
  }
}
