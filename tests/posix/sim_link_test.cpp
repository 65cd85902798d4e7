// The sensor link and the transaction on the real termios device, against the
// virtual DS18B20 on a pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "link/one_wire.h"
#include "link/serial_link.h"
#include "measure/scratchpad.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "sim_process.h"
#include "support/model_crc8.h"

namespace {

constexpr const char* kName = "COM3";
constexpr PortId kProbePort = 2;
// The scratchpad's bytes 2 to 7 as the sensor leaves the factory.
const std::vector<std::uint8_t> kRegisters = {0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10};

std::vector<std::uint8_t> Registers(const Scratchpad& s) { return {s.begin() + 2, s.end() - 1}; }
int RawTemperature(const Scratchpad& s) {
  return static_cast<std::int16_t>(s[0] | (s[1] << 8));
}
// Judged by the tests' own CRC, not the program's.
bool CrcMatches(const Scratchpad& s) { return ModelCrc8(s.data(), 8) == s[8]; }

class SimLinkTest : public testing::Test {
 protected:
  void TearDown() override { SerialClose(-1); }

  void Start(const std::vector<std::string>& options = {}) {
    sim_ = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(sim_->Ready()) << "ds18b20-sim did not start";
  }

  PortId OpenSensor() {
    const PortId port = OpenSensorPort(kName, UseCurrentPort);
    EXPECT_NE(port, 0);
    return port;
  }

  // The bytes the simulator received since the trace had skip lines.
  std::vector<TraceLine> BytesAfter(std::size_t skip) const {
    std::vector<TraceLine> bytes = sim_->ByteTrace();
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(skip, bytes.size())));
    return bytes;
  }

  std::unique_ptr<SimProcess> sim_;
};

TEST_F(SimLinkTest, OpensClosesAndOpensAgain) {
  Start();
  const PortId first = OpenSensor();
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(CurrentPort.load(), first);
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  EXPECT_EQ(CloseSensorPort(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_FALSE(SerialIsOpen(first));
  EXPECT_EQ(OneWireReset(UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);

  const PortId second = OpenSensor();
  EXPECT_NE(second, first);
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1) << "the port works after a reopen";
}

// The port list's probe: open at 9600 with RTS dropped, close, then the sensor open.
TEST_F(SimLinkTest, ProbeThenSensorOpenWorks) {
  Start();
  ASSERT_NE(SerialOpen(kProbePort, kName, LineSettings{9600, 0, 8, 1.0, 0, 255, 255}), 0);
  SerialClose(kProbePort);
  OpenSensor();
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
}

TEST_F(SimLinkTest, SecondOpenIsRefusedHereAndElsewhere) {
  Start();
  const PortId port = OpenSensor();
  EXPECT_EQ(OpenSensorPort(kName, UseCurrentPort), 0);
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  EXPECT_EQ(CurrentPort.load(), port) << "a failed open leaves CurrentPort alone";

  const auto opensInChild = [] {
    const pid_t child = fork();
    if (child == 0) _exit(SerialOpen(AnyPort, kName, LineSettings{115200, 0, 8, 1.0, 1, 24, 24}) != 0 ? 1 : 0);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  EXPECT_FALSE(opensInChild());
  CloseSensorPort(UseCurrentPort);
  EXPECT_TRUE(opensInChild());
}

// A client that dies holding the port leaves TIOCEXCL on the pseudo-terminal,
// which would keep everyone but root out; the simulator clears it.
TEST_F(SimLinkTest, PortOpensAgainAfterAClientDiedHoldingIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try the open as another user";
  Start();
  const std::string slave = sim_->SlavePath();
  chmod(slave.c_str(), 0666);
  const auto inChild = [](const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Ends without closing: the kernel closes the descriptor, TIOCEXCL stays.
  ASSERT_EQ(inChild([&] {
              const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
              return fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 0 : 1;
            }),
            0);
  const std::int32_t start = ClockMs();
  const auto closedLines = [this] {
    const std::vector<TraceLine> lines = sim_->Trace();
    return std::count_if(lines.begin(), lines.end(),
                         [](const TraceLine& line) { return line.event == "port closed"; });
  };
  while (closedLines() == 0 && ElapsedMs(start, ClockMs()) < 5000) SleepMs(5);
  ASSERT_EQ(closedLines(), 1);
  EXPECT_EQ(inChild([&] {
              if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 99;
              const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
              return fd >= 0 ? 0 : errno;
            }),
            0);
}

TEST_F(SimLinkTest, ResetRunsAt9600AndSlotsAt115200) {
  Start();
  OpenSensor();
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  OneWireTransferByte(0xCC, UseCurrentPort);
  const std::vector<TraceLine> bytes = sim_->ByteTrace();
  ASSERT_EQ(bytes.size(), 9U);
  EXPECT_EQ(bytes[0].baud, "9600");
  EXPECT_EQ(bytes[0].in, "F0");
  EXPECT_EQ(bytes[0].out, "E0");
  EXPECT_EQ(bytes[0].event, "reset presence");
  for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].baud, "115200") << i;
  EXPECT_NE(bytes.back().event.find("command 0xCC Skip ROM"), std::string::npos);
}

TEST_F(SimLinkTest, ByteGoesOutAsEightSlotsLeastSignificantFirst) {
  Start();
  OpenSensor();
  // The sensor waits for a reset, so it leaves the slots alone: a loopback.
  EXPECT_EQ(OneWireTransferByte(0xA5, UseCurrentPort), 0xA5);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  const std::vector<std::string> expected = {"FF", "00", "FF", "00", "00", "FF", "00", "FF"};
  const std::vector<TraceLine> bytes = sim_->ByteTrace();
  ASSERT_EQ(bytes.size(), expected.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i].in, expected[i]) << "slot " << i;
    EXPECT_EQ(bytes[i].out, expected[i]) << "slot " << i;
    EXPECT_EQ(bytes[i].baud, "115200");
  }
}

TEST_F(SimLinkTest, PowerOnScratchpadHolds85Degrees) {
  Start();
  OpenSensor();
  ASSERT_EQ(OneWireReset(UseCurrentPort), 1);
  OneWireTransferByte(0xCC, UseCurrentPort);
  OneWireTransferByte(0xBE, UseCurrentPort);
  Scratchpad read{};
  for (std::uint8_t& byte : read) byte = OneWireTransferByte(0xFF, UseCurrentPort);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(read, (Scratchpad{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
}

struct TemperatureCase {
  const char* celsius;
  int raw;  // 1/16 °C
};

class TemperatureTest : public SimLinkTest, public testing::WithParamInterface<TemperatureCase> {};

TEST_P(TemperatureTest, ReadScratchpadGivesTheSetTemperature) {
  Start();
  ASSERT_EQ(sim_->Command(std::string("temp ") + GetParam().celsius),
            std::string("ok temp ") + GetParam().celsius);
  OpenSensor();
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
  EXPECT_EQ(RawTemperature(read), GetParam().raw);
  EXPECT_EQ(Registers(read), kRegisters);
  EXPECT_TRUE(CrcMatches(read));
}

INSTANTIATE_TEST_SUITE_P(Celsius, TemperatureTest,
                         testing::Values(TemperatureCase{"23.4", 0x0176},
                                         TemperatureCase{"-10.125", -162},
                                         TemperatureCase{"125", 0x07D0},
                                         TemperatureCase{"-55", -880}));

TEST_F(SimLinkTest, TemperatureChangesWhileRunning) {
  Start({"--temp", "23.4"});
  OpenSensor();
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(RawTemperature(read), 0x0176);
  ASSERT_EQ(sim_->Command("temp -0.5"), "ok temp -0.5");
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(RawTemperature(read), -8);
  EXPECT_TRUE(CrcMatches(read));
  EXPECT_EQ(sim_->Command("temp 300"),
            "error temp 300: 288D7C6B5A010023 is a DS18B20, which measures -55 to 125");
  EXPECT_EQ(sim_->Command("temp 2000"), "error temp takes one temperature from -270 to 1768");
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(RawTemperature(read), -8) << "a refused temperature changes nothing";
}

// "delay 150" names its test delay_150.
template <typename Case>
std::string FaultTestName(const testing::TestParamInfo<Case>& test) {
  std::string name = test.param.fault;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

TEST_F(SimLinkTest, ControlFifoTakesCommands) {
  const std::string fifo = "/tmp/ds18b20-fifo-" + std::to_string(getpid()) + "/control";
  Start({"--control", fifo});
  {
    std::ofstream control(fifo);
    control << "temp 30\n";
  }
  EXPECT_EQ(sim_->Answer(), "ok temp 30");
  OpenSensor();
  Scratchpad read{};
  ASSERT_EQ(ReadScratchpad(read, UseCurrentPort), 1);
  EXPECT_EQ(RawTemperature(read), 30 * 16);
  sim_.reset();
  EXPECT_FALSE(std::filesystem::exists(fifo)) << "the simulator removes the FIFO it made";
  std::filesystem::remove(std::filesystem::path(fifo).parent_path());
}

enum class Block { Untouched, SetTemperature, Zeros, BadCrc };

struct StartFaultCase {
  const char* fault;
  int resetResult;
  std::int32_t resetStatus;
  int readResult;
  std::int32_t readStatus;
  Block block;
  bool waitsForEcho;  // the reset gives up only at its deadline
};

class StartFaultTest : public SimLinkTest, public testing::WithParamInterface<StartFaultCase> {};

TEST_P(StartFaultTest, GivesTheStatusOfItsKind) {
  const StartFaultCase& c = GetParam();
  Start({"--temp", "23.4", "--fault", c.fault});
  OpenSensor();
  Scratchpad read;
  read.fill(0xAA);
  EXPECT_EQ(ReadScratchpad(read, UseCurrentPort), c.readResult);
  EXPECT_EQ(GetLastStatus(), c.readStatus);
  switch (c.block) {
    case Block::Untouched: {
      Scratchpad untouched;
      untouched.fill(0xAA);
      EXPECT_EQ(read, untouched);
      break;
    }
    case Block::SetTemperature:
      EXPECT_EQ(RawTemperature(read), 0x0176);
      EXPECT_TRUE(CrcMatches(read));
      break;
    case Block::Zeros:
      EXPECT_EQ(read, Scratchpad{});
      EXPECT_TRUE(CrcMatches(read)) << "nine zeros pass the check";
      break;
    case Block::BadCrc:
      EXPECT_EQ(RawTemperature(read), 0x0176);
      EXPECT_FALSE(CrcMatches(read));
      break;
  }
  // Late echoes of the transaction are gone by now; the reset flushes what came.
  SleepMs(200);
  const std::int32_t start = ClockMs();
  EXPECT_EQ(OneWireReset(UseCurrentPort), c.resetResult);
  EXPECT_EQ(GetLastStatus(), c.resetStatus);
  if (c.waitsForEcho) {
    EXPECT_GE(ElapsedMs(start, ClockMs()), 100) << "a missing echo is waited for";
  }
  EXPECT_EQ(sim_->ByteTrace().back().baud, "9600");
  // Back at 115200 after the reset, whatever it found.
  OneWireTransferByte(0xFF, UseCurrentPort);
  EXPECT_EQ(sim_->ByteTrace().back().baud, "115200");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartFaultTest,
    testing::Values(
        StartFaultCase{"none", 1, StatusOk, 1, StatusOk, Block::SetTemperature, false},
        StartFaultCase{"nodevice", 0, StatusNoSensor, 0, StatusNoSensor, Block::Untouched, false},
        StartFaultCase{"noecho", 0, StatusNoSensor, 0, StatusNoSensor, Block::Untouched, true},
        StartFaultCase{"stuck", 1, StatusOk, 1, StatusOk, Block::Zeros, false},
        StartFaultCase{"badcrc", 1, StatusOk, 1, StatusOk, Block::BadCrc, false},
        StartFaultCase{"extra", 0, StatusNoSensor, 0, StatusNoSensor, Block::Untouched, false},
        StartFaultCase{"delay 150", 0, StatusNoSensor, 0, StatusNoSensor, Block::Untouched, true},
        StartFaultCase{"delay 5", 1, StatusOk, 1, StatusOk, Block::SetTemperature, false}),
    FaultTestName<StartFaultCase>);

struct ReadFaultCase {
  const char* fault;
  std::uint8_t value;
  std::int32_t status;
};

class ReadFaultTest : public SimLinkTest, public testing::WithParamInterface<ReadFaultCase> {};

// The fault comes after a good reset, while the sensor sends its scratchpad.
TEST_P(ReadFaultTest, ByteExchangeGivesTheStatusOfItsKind) {
  const ReadFaultCase& c = GetParam();
  Start();
  OpenSensor();
  ASSERT_EQ(OneWireReset(UseCurrentPort), 1);
  OneWireTransferByte(0xCC, UseCurrentPort);
  OneWireTransferByte(0xBE, UseCurrentPort);
  ASSERT_EQ(sim_->Command(std::string("fault ") + c.fault), std::string("ok fault ") + c.fault);
  EXPECT_EQ(OneWireTransferByte(0xFF, UseCurrentPort), c.value);
  EXPECT_EQ(GetLastStatus(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaultTest,
    testing::Values(ReadFaultCase{"none", 0x50, StatusOk},
                    ReadFaultCase{"nodevice", 0xFF, StatusOk},
                    ReadFaultCase{"stuck", 0x00, StatusOk},
                    ReadFaultCase{"noecho", 0xFF, StatusExchangeError},
                    ReadFaultCase{"extra", 0xFF, StatusExchangeError},
                    ReadFaultCase{"delay 150", 0xFF, StatusExchangeError}),
    FaultTestName<ReadFaultCase>);

struct NameCase {
  const char* pattern;  // inside the test's folder
  const char* link;     // an extra link in the folder to the sensor ("" none)
  const char* name;
  bool opens;
};

class PortNameTest : public SimLinkTest, public testing::WithParamInterface<NameCase> {};

TEST_P(PortNameTest, OnlyComNamesThroughAUsablePatternOpen) {
  const NameCase& c = GetParam();
  Start();
  const std::string folder = sim_->Folder();
  if (*c.link != '\0') {
    const std::string target = std::string(c.link) == "null3" ? "/dev/null" : sim_->SlavePath();
    ASSERT_EQ(symlink(target.c_str(), (folder + "/" + c.link).c_str()), 0);
  }
  setenv("DS18B20_COM_PATTERN", (folder + c.pattern).c_str(), 1);
  const PortId port = OpenSensorPort(c.name, UseCurrentPort);
  EXPECT_EQ(port != 0, c.opens);
  EXPECT_EQ(GetLastStatus(), c.opens ? StatusOk : StatusPortNotOpen);
  if (c.opens) {
    EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    testing::Values(NameCase{"/COM%d", "", "COM3", true},
                    NameCase{"/COM%d", "COM03", "COM03", false},
                    NameCase{"/COM%d", "COM", "COM", false},
                    NameCase{"/COM%d", "COM-3", "COM-3", false},
                    NameCase{"/COM%d", "", "com3", false},
                    NameCase{"/COM%d", "", "COM4", false},
                    NameCase{"/COM3", "", "COM3", false},
                    // Any "%" but the one "%d" makes the pattern unusable.
                    NameCase{"/%s-%d", "%s-3", "COM3", false},
                    NameCase{"/null%d", "null3", "COM3", false}));

}  // namespace
