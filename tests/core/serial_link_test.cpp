#include <gtest/gtest.h>

#include "link/one_wire.h"
#include "support/core_fixture.h"
#include "support/fake_clock.h"

class SerialLinkTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake_clock::Reset();
  }
};

TEST_F(SerialLinkTest, OpenMakesTheCurrentPortAndRaisesDtrThenRts) {
  ScriptedPort& port = scripted::Add("COM3");
  LastStatus = StatusNoSensor;
  const PortId id = OpenSensorPort("COM3", UseCurrentPort);
  ASSERT_NE(id, 0);
  EXPECT_EQ(CurrentPort.load(), id);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(port.lineLog, (std::vector<std::string>{"DTR+", "RTS+"}));
  EXPECT_EQ(port.settings.baud, 115200);
  EXPECT_EQ(port.settings.parity, 0);
  EXPECT_EQ(port.settings.dataBits, 8);
  EXPECT_EQ(port.settings.stopBits, 1.0);
  EXPECT_EQ(port.settings.handshake, 1);
  EXPECT_EQ(port.settings.rxQueue, 24);
  EXPECT_EQ(port.settings.txQueue, 24);
}

TEST_F(SerialLinkTest, FailedOpenKeepsCurrentPortAndTouchesNoLine) {
  OpenSensor("COM3");
  const PortId before = CurrentPort;
  ScriptedPort& busy = scripted::Add("COM4");
  busy.refuseOpen = true;
  EXPECT_EQ(OpenSensorPort("COM4", UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_EQ(CurrentPort.load(), before);
  EXPECT_TRUE(busy.lineLog.empty());
  // The device is held exclusively: a second open of the same one fails too.
  EXPECT_EQ(OpenSensorPort("COM3", UseCurrentPort), 0);
  EXPECT_EQ(CurrentPort.load(), before);
}

TEST_F(SerialLinkTest, CloseDropsDtrThenRtsAndKeepsTheClosedId) {
  ScriptedPort& port = OpenSensor("COM3");
  const PortId id = CurrentPort;
  EXPECT_EQ(CloseSensorPort(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(port.lineLog, (std::vector<std::string>{"DTR-", "RTS-"}));
  EXPECT_FALSE(port.open);
  EXPECT_EQ(CurrentPort.load(), id);

  EXPECT_EQ(CloseSensorPort(UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_EQ(OneWireReset(UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
}

TEST_F(SerialLinkTest, CloseBeforeAnyOpenTouchesNoPort) {
  ScriptedPort& other = scripted::Add("COM1");
  ASSERT_NE(SerialOpen(5, "COM1", LineSettings{9600, 0, 8, 1.0, 0, 0, 0}), 0);
  EXPECT_EQ(CurrentPort.load(), -1);
  EXPECT_EQ(CloseSensorPort(UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_TRUE(other.open);
  EXPECT_TRUE(other.lineLog.empty());
}

TEST_F(SerialLinkTest, SetBaudRateWritesOnlyItsOwnFailure) {
  struct Case {
    const char* what;
    bool open;
    bool refuse;
    int result;
    std::int32_t statusAfter;
  };
  const Case cases[] = {
      {"not open", false, false, 0, StatusExchangeError},
      {"refused", true, true, 0, StatusBaudError},
      {"changed", true, false, 1, StatusExchangeError},
  };
  for (const Case& c : cases) {
    Clean();
    ScriptedPort& port = scripted::Add("COM3");
    port.refuseBaud = c.refuse ? 9600 : 0;
    PortId id = 4242;
    if (c.open) id = OpenSensorPort("COM3", UseCurrentPort);
    LastStatus = StatusExchangeError;
    EXPECT_EQ(SetBaudRate(id, 9600), c.result) << c.what;
    EXPECT_EQ(GetLastStatus(), c.statusAfter) << c.what;
    if (c.open) {
      EXPECT_EQ(port.settings.baud, c.refuse ? 115200 : 9600) << c.what;
    }
  }
}

TEST_F(SerialLinkTest, FlushReadsExactlyWhatIsWaiting) {
  ScriptedPort& port = OpenSensor("COM3");
  FlushInput(CurrentPort);
  EXPECT_EQ(port.bytesRead, 0);

  port.Receive({1, 2, 3, 4, 5});
  port.inFlight.emplace_back(fake_clock::Now() + 50, 6);  // arrives later
  LastStatus = StatusNoSensor;
  FlushInput(CurrentPort);
  EXPECT_EQ(port.bytesRead, 5);
  EXPECT_EQ(GetLastStatus(), StatusNoSensor);
  fake_clock::Set(fake_clock::Now() + 60);
  EXPECT_EQ(SerialInputCount(CurrentPort), 1);
}
