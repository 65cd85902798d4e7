// The termios device on a pseudo-terminal whose master side the test plays.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

// Exercises the serial device functions over a pseudo-terminal pair: the device opens the slave
// through a symlink named like a COM port, while the test feeds, drains and inspects the line from
// the master. The fixture builds the pair before each test and points DS18B20_COM_PATTERN at its
// folder, which is how a port name leads to the slave. Open yields a handle, or 0 when the device
// refuses. Where another process matters, the check runs in a forked child that reports through
// its exit code.
constexpr const char* kName = "COM5";
// Serves as both user and group id, so the child that takes it on has none of root's privileges.
constexpr uid_t kNobody = 65534;

// The POSIX handle is the descriptor plus one.
int DescriptorOf(DeviceHandle device) { return static_cast<int>(device - 1); }

// Runs body in a child process and returns its exit code (-1 if it died).
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  // _exit runs no exit handlers and flushes no stdio buffers copied from the parent, so the child
  // cannot repeat the test's output. Only the low eight bits of the result survive, enough for 0,
  // 1, 99 or an errno such as EBUSY.
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns the master descriptor and the temporary folder for one test. Handles from Open are not
// tracked here, so a test closes its own.
class OwnPtyTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/ds18b20-pty-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    char name[64];
    // The slave cannot be opened until it is granted and unlocked, so both steps come before its
    // name is handed out through the link.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
    ASSERT_EQ(symlink(slave_.c_str(), (folder_ + "/" + kName).c_str()), 0);
    // The port's number replaces %d, so COM5 resolves to the link just made, and COM6 or COM7 to
    // names in the same folder.
    setenv("DS18B20_COM_PATTERN", (folder_ + "/COM%d").c_str(), 1);
  }

  // Runs even when an assertion stopped SetUp halfway, hence the check for a master that was never
  // opened.
  void TearDown() override {
    if (master_ >= 0) close(master_);
    std::error_code ignored;
    // Removes the links themselves without following them, so the slave device and /dev/null stay
    // untouched.
    std::filesystem::remove_all(folder_, ignored);
  }

  static DeviceHandle Open(int baud = 115200, int parity = 0, int dataBits = 8,
                           double stopBits = 1.0) {
    // The reason for a refusal is dropped here; a test that needs it calls DeviceOpen directly.
    OpenProblem why;
    return DeviceOpen(kName, LineSettings{baud, parity, dataBits, stopBits, 1, 24, 24}, why);
  }

  // What the client set, as the other side of the line sees it.
  termios ClientSettings() const {
    termios settings{};
    // On Linux, asking the master returns the settings made on the slave, so the check does not
    // rely on the device's own account of them.
    EXPECT_EQ(tcgetattr(master_, &settings), 0);
    return settings;
  }

  // Reads count bytes from the master side, or what came within a second.
  std::vector<std::uint8_t> ReadMaster(std::size_t count) const {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
      pollfd ready{master_, POLLIN, 0};
      // The second applies to each wait, not to the whole read: every piece that arrives starts it
      // afresh.
      if (poll(&ready, 1, 1000) <= 0) break;
      std::uint8_t buffer[512];
      // Never takes more than is still missing, so surplus bytes stay queued for a later read.
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  // errno of a plain open (no flock) of the slave by an unprivileged user, 0 if it opened.
  int OpenAsNobody() const {
    // Opens the file permissions to everyone, so that a refusal comes from the exclusive mode and
    // not from access rights.
    chmod(slave_.c_str(), 0666);
    return InChild([this] {
      // The user id goes last, because without root the process could no longer change its groups.
      // 99 marks a failure to drop privileges, apart from the errno values the tests expect.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 99;
      const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      return fd >= 0 ? 0 : errno;
    });
  }

  std::string folder_;
  std::string slave_;
  int master_ = -1;
};

TEST_F(OwnPtyTest, OpensRaw8N1WithoutFlowControlAndChangesOnlyTheSpeed) {
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  termios t = ClientSettings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  // PARENB, CSTOPB and CRTSCTS are in the mask but not in the expected value, so this also proves
  // them clear.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
  EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                         IXOFF | IXANY),
            0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // Non-blocking for good: the waits are poll(2)'s, each with its deadline.
  EXPECT_NE(fcntl(DescriptorOf(device), F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec keeps a program started later from inheriting the descriptor and holding the
  // port.
  EXPECT_NE(fcntl(DescriptorOf(device), F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_TRUE(DeviceChangeBaudRate(device, 9600));
  t = ClientSettings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CRTSCTS | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
  EXPECT_TRUE(DeviceChangeBaudRate(device, 115200));
  t = ClientSettings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // Later changes to a speed already confirmed are made from the settings
  // kept since the open: the raw frame must survive them too.
  const termios raw = ClientSettings();
  for (const int baud : {9600, 115200, 9600}) EXPECT_TRUE(DeviceChangeBaudRate(device, baud));
  t = ClientSettings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  // The speed bits are masked out because raw was taken at 115200 and the loop ends at 9600; all
  // other bits must match.
  EXPECT_EQ(t.c_cflag & ~CBAUD, raw.c_cflag & ~CBAUD);
  EXPECT_EQ(t.c_iflag, raw.c_iflag);
  EXPECT_EQ(t.c_oflag, raw.c_oflag);
  EXPECT_EQ(t.c_lflag, raw.c_lflag);
  // Puts a known speed back first, so that the refused rate below can be seen to change nothing.
  EXPECT_TRUE(DeviceChangeBaudRate(device, 115200));
  EXPECT_FALSE(DeviceChangeBaudRate(device, 12345));
  t = ClientSettings();
  EXPECT_EQ(cfgetospeed(&t), B115200) << "a refused rate leaves the line as it was";

  // A pseudo-terminal has no modem lines; the failure is reported, not hidden.
  EXPECT_FALSE(DeviceSetControlLine(device, ControlLine::Dtr, true));
  DeviceClose(device);
}

// flags is compared only when opens is true; for a refused frame it is a mere filler.
struct FrameCase {
  int parity;
  int dataBits;
  double stopBits;
  bool opens;
  tcflag_t flags;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB as set
};

class FrameTest : public OwnPtyTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, SetsTheFrameAskedFor) {
  const FrameCase& c = GetParam();
  const DeviceHandle device = Open(115200, c.parity, c.dataBits, c.stopBits);
  ASSERT_EQ(device != 0, c.opens);
  if (device == 0) return;
  const termios t = ClientSettings();
  // termios has a single bit for more than one stop bit, so 1.5 and 2.0 both expect CSTOPB.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.flags);
  DeviceClose(device);
}

// A pseudo-terminal carries 8 data bits without parity only: a frame it turns
// down must fail the open rather than run with other settings.
INSTANTIATE_TEST_SUITE_P(Frames, FrameTest,
                         testing::Values(FrameCase{0, 8, 1.0, true, CS8},
                                         FrameCase{0, 8, 2.0, true, CS8 | CSTOPB},
                                         FrameCase{0, 8, 1.5, true, CS8 | CSTOPB},
                                         FrameCase{2, 8, 1.0, false, 0},
                                         FrameCase{0, 7, 1.0, false, 0},
                                         FrameCase{5, 8, 1.0, false, 0},
                                         FrameCase{0, 9, 1.0, false, 0}));

TEST_F(OwnPtyTest, RefusesRatesItCannotSet) { EXPECT_EQ(Open(12345), 0); }

TEST_F(OwnPtyTest, PassesEveryByteValueUnchangedBothWays) {
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  std::array<std::uint8_t, 256> all{};
  std::iota(all.begin(), all.end(), 0);

  // Written after the open, which would otherwise discard it. The 256 values include control
  // characters such as 0x03, 0x0D and 0x13, which a line not in raw mode would act on or
  // translate.
  ASSERT_EQ(write(master_, all.data(), all.size()), 256);
  std::array<std::uint8_t, 256> received{};
  ASSERT_EQ(DeviceRead(device, received.data(), 256), 256);
  EXPECT_EQ(received, all);

  ASSERT_EQ(DeviceWrite(device, all.data(), 256), 256);
  const std::vector<std::uint8_t> sent = ReadMaster(256);
  EXPECT_EQ(sent, std::vector<std::uint8_t>(all.begin(), all.end()));
  DeviceClose(device);
}

TEST_F(OwnPtyTest, ReadWaitsForEveryRequestedByte) {
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  constexpr std::int32_t kGapMs = 20;
  const std::int32_t start = ClockMs();
  std::thread feeder([this] {
    for (const std::uint8_t byte : std::array<std::uint8_t, 3>{0x11, 0x22, 0x33}) {
      SleepMs(kGapMs);
      ASSERT_EQ(write(master_, &byte, 1), 1);
    }
  });
  std::uint8_t received[3] = {};
  EXPECT_EQ(DeviceRead(device, received, 3), 3);
  // The bytes are due about 20, 40 and 60 ms after the start. Asking for 40 ms leaves slack, yet
  // still catches a read that returns with the first byte.
  EXPECT_GE(ElapsedMs(start, ClockMs()), 2 * kGapMs) << "returned before the last byte came";
  feeder.join();
  EXPECT_EQ(received[0], 0x11);
  EXPECT_EQ(received[1], 0x22);
  EXPECT_EQ(received[2], 0x33);
  DeviceClose(device);
}

TEST_F(OwnPtyTest, InputCountIsTheBytesWaiting) {
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  EXPECT_EQ(DeviceInputCount(device), 0);
  const std::uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(write(master_, five, 5), 5);
  // The pseudo-terminal hands bytes over a moment after the write.
  const std::int32_t start = ClockMs();
  while (DeviceInputCount(device) < 5 && ElapsedMs(start, ClockMs()) < 1000) SleepMs(1);
  // The loop above also ends after a second without the bytes, so the count is checked again here.
  EXPECT_EQ(DeviceInputCount(device), 5);
  std::uint8_t two[2];
  ASSERT_EQ(DeviceRead(device, two, 2), 2);
  EXPECT_EQ(DeviceInputCount(device), 3);
  DeviceClose(device);
}

TEST_F(OwnPtyTest, OpenDropsStaleInput) {
  const std::uint8_t stale[3] = {7, 8, 9};
  ASSERT_EQ(write(master_, stale, 3), 3);
  // Gives the bytes time to reach the slave's queue; arriving after the open, they would count as
  // fresh input.
  SleepMs(20);
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  EXPECT_EQ(DeviceInputCount(device), 0);
  DeviceClose(device);
}

class WriteDeadlineTest : public OwnPtyTest, public testing::WithParamInterface<int> {};

TEST_P(WriteDeadlineTest, GivesUpAfterAHundredMsPerBytePlusTen) {
  const int count = GetParam();
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  // Nobody reads the master: fill the line until it takes no more, also after
  // the pseudo-terminal has moved what it could to the other side.
  const int fd = DescriptorOf(device);
  // The flags are kept so that the device gets its descriptor back in the mode it had before the
  // filling.
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::vector<std::uint8_t> filler(4096, 0x55);
  // Large writes fill most of the line and single bytes the remainder. If one more byte fits after
  // the pause, room has appeared and the filling starts over.
  do {
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    while (write(fd, filler.data(), 1) > 0) {
    }
    SleepMs(20);
  } while (write(fd, filler.data(), 1) > 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);

  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0xAA);
  // One byte gives 110 ms, three give 310 ms.
  const std::int32_t budget = 100 * count + 10;
  const std::int32_t start = ClockMs();
  EXPECT_EQ(DeviceWrite(device, bytes.data(), count), 0);
  const std::int32_t took = ElapsedMs(start, ClockMs());
  // One millisecond of tolerance covers the rounding of the millisecond clock.
  EXPECT_GE(took, budget - 1);
  EXPECT_LT(took, budget + 2000) << "the write must give up";
  DeviceClose(device);
}

INSTANTIATE_TEST_SUITE_P(Counts, WriteDeadlineTest, testing::Values(1, 3));

TEST_F(OwnPtyTest, OpenIsExclusiveUntilClosed) {
  // Only root can switch to another user, so the checks with an unprivileged program are left out
  // otherwise.
  const bool root = geteuid() == 0;
  const DeviceHandle device = Open();
  ASSERT_NE(device, 0);
  EXPECT_EQ(Open(), 0) << "a second open in this process";
  // The child returns 1 if it got the port; a child that died gives -1 and fails the check as
  // well.
  EXPECT_EQ(InChild([] { return Open() != 0 ? 1 : 0; }), 0) << "an open by another process";
  if (root) {
    EXPECT_EQ(OpenAsNobody(), EBUSY) << "a program that does not lock";
  }

  DeviceClose(device);
  EXPECT_EQ(InChild([] {
              const DeviceHandle again = Open();
              if (again != 0) DeviceClose(again);
              return again != 0 ? 1 : 0;
            }),
            1)
      << "another process after the close";
  // The master is still open, so the pseudo-terminal would keep TIOCEXCL.
  if (root) {
    // Succeeds only if closing the device lifted the exclusive mode, as the open master keeps the
    // terminal alive.
    EXPECT_EQ(OpenAsNobody(), 0) << "an unprivileged program after the close";
  }
}

TEST_F(OwnPtyTest, HandleIsNotZeroForDescriptorZero) {
  const int saved = dup(STDIN_FILENO);
  // Frees descriptor 0, the lowest number, which the next open then receives; the handle becomes 1
  // and stays distinct from the 0 of a failed open.
  close(STDIN_FILENO);
  const DeviceHandle device = Open();
  EXPECT_NE(device, 0);
  if (device != 0) {
    EXPECT_EQ(DescriptorOf(device), 0);
    const std::uint8_t byte = 0x42;
    EXPECT_EQ(DeviceWrite(device, &byte, 1), 1);
    EXPECT_EQ(ReadMaster(1), std::vector<std::uint8_t>{0x42});
    DeviceClose(device);
  }
  // saved is -1 if standard input was already closed at the start, and then there is nothing to
  // restore.
  if (saved >= 0) {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
}

TEST_F(OwnPtyTest, RefusesWhatIsNoTerminalOrMissing) {
  ASSERT_EQ(symlink("/dev/null", (folder_ + "/COM6").c_str()), 0);
  const LineSettings settings{115200, 0, 8, 1.0, 1, 24, 24};
  OpenProblem why;
  EXPECT_EQ(DeviceOpen("COM6", settings, why), 0);
  EXPECT_EQ(why.failure, OpenFailure::NotSerial);
  EXPECT_EQ(why.device, folder_ + "/COM6");
  // Cleared so that the checks below cannot pass on values left by the COM6 attempt.
  why = {};
  EXPECT_EQ(DeviceOpen("COM7", settings, why), 0);
  EXPECT_EQ(why.failure, OpenFailure::NoDevice);
  EXPECT_EQ(why.device, folder_ + "/COM7");
}

}  // namespace
