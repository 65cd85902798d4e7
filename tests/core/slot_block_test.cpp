#include "link/slot_block.h"

#include <gtest/gtest.h>

#include "link/one_wire.h"
#include "platform/clock.h"
#include "support/case_name.h"
#include "support/core_fixture.h"
#include "support/device_bus.h"
#include "support/fake_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Match ROM's command byte and a code's first byte, then two read bytes.
SlotBlock CommandAndReads() {
  SlotBlock block{0x55, 0x28};
  block.AddReadBytes(2);
  return block;
}

}  // namespace

class SlotBlockTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake_clock::Reset();
  }
};

TEST_F(SlotBlockTest, OneWriteOfSlotBytesAndTheLowestEchoBitOfEach) {
  ScriptedPort& port = OpenSensor();
  // The device pulls the read slots 18, 19, 25 and 32 low: 0xF9 and 0x7E.
  int slot = 0;
  port.echo = [&](std::uint8_t written, int) {
    ++slot;
    const bool low = slot == 18 || slot == 19 || slot == 25 || slot == 32;
    return Bytes{static_cast<std::uint8_t>(low ? 0xFE : written | 0x80)};
  };
  port.Receive({0x00, 0x01});  // stale input, never taken for an echo
  SlotBlock block = CommandAndReads();
  ASSERT_TRUE(OneWireExchangeBlock(block, UseCurrentPort));
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(port.writes, 1);
  ASSERT_EQ(port.written.size(), 32U);
  EXPECT_EQ(port.written[0], (WrittenByte{115200, 0xFF}));  // 0x55 starts with a 1
  EXPECT_EQ(port.written[1], (WrittenByte{115200, 0x00}));
  EXPECT_EQ(block.ByteAt(0), 0x55);
  EXPECT_EQ(block.ByteAt(8), 0x28);
  EXPECT_EQ(block.ByteAt(16), 0xF9);
  EXPECT_EQ(block.ByteAt(24), 0x7E);
}

struct BlockFailure {
  const char* what;
  int failingSlot;  // 1-based
  Bytes echo;       // of the failing slot
  bool failReads;
};

void PrintTo(const BlockFailure& c, std::ostream* os) { *os << c.what; }

class BlockFailureTest : public SlotBlockTest, public testing::WithParamInterface<BlockFailure> {};

TEST_P(BlockFailureTest, IsAnExchangeErrorAndNothingMoreIsWritten) {
  const BlockFailure& c = GetParam();
  ScriptedPort& port = OpenSensor();
  int slot = 0;
  port.echo = [&](std::uint8_t written, int) { return ++slot == c.failingSlot ? c.echo : Bytes{written}; };
  port.failReads = c.failReads;
  SlotBlock block = CommandAndReads();
  EXPECT_FALSE(OneWireExchangeBlock(block, UseCurrentPort));
  EXPECT_EQ(GetLastStatus(), StatusExchangeError);
  EXPECT_EQ(port.writes, 1);
  EXPECT_EQ(port.written.size(), 32U);
}

INSTANTIATE_TEST_SUITE_P(Failures, BlockFailureTest,
                         testing::Values(BlockFailure{"missing in the middle", 13, {}, false},
                                         BlockFailure{"missing at the end", 32, {}, false},
                                         BlockFailure{"an extra byte", 20, {0xFF, 0xFF}, false},
                                         BlockFailure{"read fails", 1, {0xFF}, true}),
                         CaseName<BlockFailure>);

TEST_F(SlotBlockTest, TheDeadlineIs100MsPlusTheBlocksTimeOnTheWire) {
  // 128 frames of 10 bits at 115200 baud take 11.1 ms.
  EXPECT_EQ(BlockDeadlineMs(128), 112);
  EXPECT_EQ(BlockDeadlineMs(1), 101);
  struct Case {
    std::int32_t start;
    std::int32_t delay;
    bool ok;
  };
  const Case cases[] = {{0, 105, true}, {0, 118, false}, {INT32_MAX - 40, 105, true},
                        {INT32_MAX - 40, 118, false}};
  for (const Case& c : cases) {
    Clean();
    ScriptedPort& port = OpenSensor();
    port.echoDelayMs = c.delay;
    fake_clock::Set(c.start);
    SlotBlock block;
    block.AddReadBytes(kMaxBlockSlots / 8);
    EXPECT_EQ(OneWireExchangeBlock(block, UseCurrentPort), c.ok) << c.start << " " << c.delay;
    EXPECT_EQ(GetLastStatus(), c.ok ? StatusOk : StatusExchangeError) << c.delay;
  }
}

TEST_F(SlotBlockTest, LateEchoesAreDrainedAndNeverTakenForTheNextBlock) {
  ScriptedPort& port = OpenSensor();
  port.echoDelayMs = 130;
  port.echo = [](std::uint8_t, int) { return Bytes{0x00}; };  // late zeros
  SlotBlock late{0xFF};
  EXPECT_FALSE(OneWireExchangeBlock(late, UseCurrentPort));
  // Every late echo was read off the line before the exchange gave up.
  EXPECT_EQ(port.bytesRead, 8);
  EXPECT_TRUE(port.input.empty());
  EXPECT_TRUE(port.inFlight.empty());
  port.echoDelayMs = 0;
  port.echo = [](std::uint8_t written, int) { return Bytes{written}; };
  SlotBlock next{0xFF};
  EXPECT_TRUE(OneWireExchangeBlock(next, UseCurrentPort));
  EXPECT_EQ(next.ByteAt(0), 0xFF);
}

TEST_F(SlotBlockTest, RefusedWithoutWritingOnAClosedPortOrPastItsLength) {
  ScriptedPort& port = OpenSensor();
  SlotBlock tooLong;
  tooLong.AddReadBytes(kMaxBlockSlots / 8 + 1);
  EXPECT_FALSE(OneWireExchangeBlock(tooLong, UseCurrentPort));
  EXPECT_EQ(GetLastStatus(), StatusExchangeError);
  CloseSensorPort(UseCurrentPort);
  SlotBlock block{0xCC};
  EXPECT_FALSE(OneWireExchangeBlock(block, UseCurrentPort));
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_TRUE(port.written.empty());
}

TEST_F(SlotBlockTest, AWholeTransactionPutsTheSameBytesOnTheWireAsSlotBySlot) {
  const RomCode sensor = MakeRomCode(0x28, 0x000000000101ULL);
  DeviceBus bySlot;
  bySlot.Add(sensor);
  ScriptedPort& port = OpenSensor();
  port.echo = std::ref(bySlot);
  OneWireReset(UseCurrentPort);
  OneWireTransferByte(0xCC, UseCurrentPort);
  OneWireTransferByte(0xBE, UseCurrentPort);
  Bytes slotRead;
  for (int i = 0; i < kScratchpadSize; ++i) slotRead.push_back(OneWireTransferByte(0xFF, UseCurrentPort));
  const std::vector<WrittenByte> slotTrace = port.written;

  Clean();
  DeviceBus byBlock;
  byBlock.Add(sensor);
  ScriptedPort& again = OpenSensor();
  again.echo = std::ref(byBlock);
  OneWireReset(UseCurrentPort);
  SlotBlock command{0xCC, 0xBE};
  ASSERT_TRUE(OneWireExchangeBlock(command, UseCurrentPort));
  SlotBlock bytes;
  bytes.AddReadBytes(kScratchpadSize);
  ASSERT_TRUE(OneWireExchangeBlock(bytes, UseCurrentPort));
  Bytes blockRead;
  for (int i = 0; i < kScratchpadSize; ++i) blockRead.push_back(bytes.ByteAt(8 * i));

  EXPECT_EQ(again.written, slotTrace);
  EXPECT_EQ(blockRead, slotRead);
  const Scratchpad& sent = byBlock.devices[0].scratchpad;
  EXPECT_EQ(blockRead, Bytes(sent.begin(), sent.end()));
  EXPECT_EQ(again.writes, 1 + 2);
}

class LookAfterLatencyTest : public SlotBlockTest, public testing::WithParamInterface<std::int32_t> {};

// Latencies longer than the few ms the fake clock's ticks add to an exchange.
TEST_P(LookAfterLatencyTest, SleepsThroughTheLatencyTheLastBlockMetAndFindsItsEchoThere) {
  const std::int32_t latency = GetParam();
  ScriptedPort& port = OpenSensor();
  port.echoDelayMs = latency;
  SlotBlock command{0xCC, 0x44};
  ASSERT_TRUE(OneWireExchangeBlock(command, UseCurrentPort));

  // Waited for as its echo comes: the first look at the line finds nothing.
  port.waitedReads = 0;
  SlotBlock prompt;
  prompt.AddBit(1);
  ASSERT_TRUE(OneWireExchangeBlock(prompt, UseCurrentPort));
  EXPECT_EQ(port.waitedReads, 1);

  // Looks one after another: none waits, none later than the latency and a
  // few ms, the later ones no later than the first.
  for (int look = 0; look < 3; ++look) {
    port.waitedReads = 0;
    const std::int32_t sent = fake_clock::Now();
    SlotBlock slot;
    slot.AddBit(1);
    ASSERT_TRUE(OneWireExchangeBlock(slot, UseCurrentPort, EchoWait::AfterLatency));
    EXPECT_EQ(port.waitedReads, 0) << look;
    EXPECT_EQ(slot.BitAt(0), 1);
    EXPECT_LE(ElapsedMs(sent, fake_clock::Now()), latency + 12) << look;
  }
}

INSTANTIATE_TEST_SUITE_P(Latencies, LookAfterLatencyTest, testing::Values(10, 16, 40));
