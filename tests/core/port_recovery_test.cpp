/*
 * Exercises how the reader opens its port, decides after a failed reading whether to give it up,
 * and reports this on standard error. The flag in ReaderPort separates a loop of readings, which
 * releases a broken port and opens it again later, from a single reading, which keeps it. A loop
 * tells a loss and a return once each, however many attempts lie between, so the tests compare the
 * whole captured output.
 */
#include "reader/port_recovery.h"

#include <gtest/gtest.h>

#include "base/status.h"
#include "link/slot_block.h"
#include "support/core_fixture.h"

namespace {

// What the reader says on standard error meanwhile.
class PortRecoveryTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // GoogleTest allows one capture of standard error at a time, so a test that never called Said
    // must still end its own here.
    Said();
    CoreTest::TearDown();
  }
  std::string Said() {
    // Fetching the output ends the capture and works once, so later calls return the kept text.
    // Anything written after the first call is not in it.
    if (!capturing_) return said_;
    capturing_ = false;
    said_ = testing::internal::GetCapturedStderr();
    return said_;
  }

  bool capturing_ = true;
  std::string said_;
};

const Reading kExchangeError{ReadingKind::Failed, 0, StatusExchangeError};
const Reading kBaudError{ReadingKind::Failed, 0, StatusBaudError};
const Reading kNoSensor{ReadingKind::Failed, 0, StatusNoSensor};

// The reader's blocks need room in the driver for all their echoes; the
// window, one slot at a time, asks for 24 bytes.
TEST_F(PortRecoveryTest, TheReadersPortAsksForQueuesThatHoldAWholeBlock) {
  ScriptedPort& device = scripted::Add("COM7");
  ReaderPort port{"COM7", false};
  ASSERT_TRUE(OpenPortWhenClosed(port));
  EXPECT_GE(device.settings.rxQueue, kMaxBlockSlots);
  EXPECT_GE(device.settings.txQueue, kMaxBlockSlots);
}

TEST_F(PortRecoveryTest, APortThatTakesItsSettingsIsKeptAfterAMissingEcho) {
  ScriptedPort& device = scripted::Add("COM7");
  ReaderPort port{"COM7", true};
  ASSERT_TRUE(OpenPortWhenClosed(port));
  EXPECT_FALSE(ReleasePortThatFailed(port, kExchangeError));
  EXPECT_FALSE(ReleasePortThatFailed(port, kNoSensor));
  EXPECT_TRUE(OpenPortWhenClosed(port));
  EXPECT_EQ(device.openCount, 1) << "DTR and RTS never dropped";
  EXPECT_EQ(Said(), "");
}

TEST_F(PortRecoveryTest, APortThatRefusesItsSettingsIsLostOnceAndBackOnce) {
  ScriptedPort& device = scripted::Add("COM7");
  ReaderPort port{"COM7", true};
  ASSERT_TRUE(OpenPortWhenClosed(port));
  // The same exchange error left the port open in the test above; the refused settings are what
  // make it count as lost here.
  device.refuseBaud = kLinkBaud;
  EXPECT_TRUE(ReleasePortThatFailed(port, kExchangeError));
  EXPECT_FALSE(device.open);
  device.refuseOpen = true;
  EXPECT_FALSE(OpenPortWhenClosed(port));
  // Neither failed attempt adds a line, because the loss has already been told.
  EXPECT_FALSE(OpenPortWhenClosed(port));
  device.refuseOpen = false;
  device.refuseBaud = 0;
  EXPECT_TRUE(OpenPortWhenClosed(port));
  EXPECT_EQ(Said(),
            "ds18b20-read: COM7: Ошибка обмена данными с датчиком: the port stopped working; "
            "opening it again before each reading\n"
            "ds18b20-read: COM7: Порт открыт: the port is back\n");
}

TEST_F(PortRecoveryTest, AFailedBaudChangeLosesThePort) {
  scripted::Add("COM7");
  ReaderPort port{"COM7", true};
  ASSERT_TRUE(OpenPortWhenClosed(port));
  // The device refuses nothing here, so the baud error alone is enough to lose the port.
  EXPECT_TRUE(ReleasePortThatFailed(port, kBaudError));
  EXPECT_TRUE(port.lost);
  EXPECT_FALSE(port.open);
}

TEST_F(PortRecoveryTest, OneReadingKeepsItsPortAndTellsAFailedOpenWithoutRetrying) {
  scripted::Add("COM7");
  ReaderPort port{"COM7", false};
  ASSERT_TRUE(OpenPortWhenClosed(port));
  EXPECT_FALSE(ReleasePortThatFailed(port, kBaudError));
  EXPECT_TRUE(port.open);
  ReleasePort(port);
  ReaderPort missing{"COM8", false};
  EXPECT_FALSE(OpenPortWhenClosed(missing));
  EXPECT_EQ(Said(), "ds18b20-read: COM8: Не удалось открыть порт: no such device\n");
}

TEST_F(PortRecoveryTest, ALoopThatCannotOpenItsPortSaysSoOnce) {
  ReaderPort port{"COM8", true};
  EXPECT_FALSE(OpenPortWhenClosed(port));
  EXPECT_FALSE(OpenPortWhenClosed(port));
  EXPECT_EQ(Said(), "ds18b20-read: COM8: Не удалось открыть порт: no such device; "
                    "opening it again before each reading\n");
}

}  // namespace
