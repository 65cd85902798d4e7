// ds18b20-sim as a user meets it outside the sensor's bytes: its options, its
// control lines however long or many, its end at quit, and its trace file
// where it cannot be written.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "measure/scratchpad.h"
#include "platform/serial.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTooLong = "error line longer than 4096 bytes, dropped";
// A reading takes about 0.8 s: the sensor's conversion is 750 ms, the rest is
// the bytes. A simulator starved by its control input misses echoes (the
// reading fails) or holds each of a reading's hundred or so slots back
// towards the 100 ms deadline (tens of seconds); nearly four times the
// figure leaves a loaded machine its room and still tells the two apart.
constexpr auto kLongestReading = std::chrono::seconds(3);
// How long the flood of zeros lasts.
constexpr auto kFloodTime = std::chrono::seconds(30);
// What the simulator may grow by while it drops a flood: far below the flood.
constexpr long kMostGrowthKiB = 4096;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs ds18b20-sim with args to its end, input on its standard input.
Finished RunSim(const std::vector<std::string>& args, const std::string& input = {}) {
  const std::string base = std::filesystem::temp_directory_path() /
                           ("ds18b20-sim-run-" + std::to_string(getpid()));
  std::ofstream(base + ".in") << input;
  std::string command = DS18B20_SIM_PATH;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " <" + base + ".in >" + base + ".out 2>" + base + ".err";
  Finished done;
  const int status = std::system(command.c_str());
  done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  done.out = Slurp(base + ".out");
  done.err = Slurp(base + ".err");
  for (const char* end : {".in", ".out", ".err"}) std::filesystem::remove(base + end);
  return done;
}

std::string Folder() {
  char folder[] = "/tmp/ds18b20-sim-control-XXXXXX";
  return mkdtemp(folder) != nullptr ? folder : "";
}

std::string VersionLine() { return std::string("ds18b20-sim ") + THERMO_PROJECT_VERSION; }

// The resident memory of a process in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(SimOptions, VersionIsTheProjectsWithTheCopyrightLine) {
  const Finished done = RunSim({"--version"});
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, VersionLine() + "\nCopyright (c) 2026 the ds18b20-thermometer developers\n");
}

struct BadOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* said;
};

class SimBadOption : public testing::TestWithParam<BadOptionCase> {};

TEST_P(SimBadOption, IsNamedAndEndsWithTwo) {
  const Finished done = RunSim(GetParam().args);
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.err, std::string("ds18b20-sim: ") + GetParam().said + " (see --help)\n");
  EXPECT_EQ(done.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, SimBadOption,
    testing::Values(BadOptionCase{"Unknown", {"--bogus"}, "unknown option --bogus"},
                    BadOptionCase{"UnknownWithValue", {"--bogus=1"}, "unknown option --bogus"},
                    BadOptionCase{"UnknownBeforeLink", {"--bogus", "--link", "/tmp/x"},
                                  "unknown option --bogus"},
                    BadOptionCase{"NoValue", {"--link"}, "--link needs a value"},
                    BadOptionCase{"NoLink", {"--temp", "20"}, "--link PATH is required"},
                    BadOptionCase{"TooMuchNoise", {"--link", "/tmp/x", "--noise", "101"},
                                  "--noise takes the share of echoes garbled, 0 to 100 percent"},
                    BadOptionCase{"ModelOfAnotherPart",
                                  {"--link", "/tmp/x", "--model", "288D7C6B5A010023=max31850"},
                                  "--model 288D7C6B5A010023=max31850: 288D7C6B5A010023 is no "
                                  "MAX31850: the MAX31850's family code is 0x3B"},
                    BadOptionCase{"TemperaturePastThePart", {"--link", "/tmp/x", "--temp", "126"},
                                  "--temp 126: 288D7C6B5A010023 is a DS18B20, which measures -55 "
                                  "to 125"}),
    [](const testing::TestParamInfo<BadOptionCase>& test) { return test.param.name; });

TEST(SimQuit, EndsAtQuitAndRunsNoLineAfterIt) {
  const std::string folder = Folder();
  const Finished done = RunSim({"--link", folder + "/COM0", "--trace", folder + "/trace.log"},
                               "temp 30\nquit\ntemp 40\nunplug\n");
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.out.find("\nok temp 30\nok quit\n"), std::string::npos) << done.out;
  EXPECT_EQ(done.out.substr(done.out.size() - 8), "ok quit\n") << done.out;
  const std::string trace = Slurp(folder + "/trace.log");
  EXPECT_NE(trace.find("control quit"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("temp 40"), std::string::npos) << trace;
  std::filesystem::remove_all(folder);
}

TEST(SimTrace, IntoAMissingFolderIsRefusedAndLeavesNothingBehind) {
  const std::string folder = Folder();
  const Finished done = RunSim({"--link", folder + "/COM0", "--control", folder + "/control",
                                "--trace", folder + "/missing/trace.log"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "ds18b20-sim: --trace " + folder +
                          "/missing/trace.log: No such file or directory\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no link, FIFO or folder is left";
  std::filesystem::remove_all(folder);
}

TEST(SimTrace, ARefusedStartRemovesTheTraceAndFifoItMade) {
  const std::string folder = Folder();
  std::ofstream(folder + "/COM0") << "a file, not a link";
  const Finished done = RunSim({"--link", folder + "/COM0", "--control", folder + "/control",
                                "--trace", folder + "/trace.log"});
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.err.find("is not a symbolic link"), std::string::npos) << done.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/trace.log"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/control"));
  std::filesystem::remove_all(folder);
}

// The link's name is too long for the system, so the start is refused after
// the folders for the FIFO and the link were made; the folder that was there
// before stays, empty as it was.
TEST(SimTrace, ARefusedStartRemovesTheFoldersItMadeAndNoOther) {
  const std::string folder = Folder();
  const std::string tooLong(300, 'n');
  const Finished done = RunSim({"--link", folder + "/links/deep/" + tooLong, "--control",
                                folder + "/fifos/deep/control"});
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.err.find("File name too long"), std::string::npos) << done.err;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no folder made for the link or FIFO is left";
  std::filesystem::remove_all(folder);
}

TEST(SimTrace, OntoAFullDeviceIsToldOnceAndTheRunEndsWithOne) {
  const std::string folder = Folder();
  const Finished done = RunSim({"--link", folder + "/COM0", "--trace", "/dev/full"},
                               "temp 30\nfault none\nlatency 0\nquit\n");
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.out.find("ok temp 30\nok fault none\nok latency 0\nok quit\n"), std::string::npos)
      << "the sensor goes on without its trace: " << done.out;
  EXPECT_EQ(done.err, "ds18b20-sim: trace /dev/full: No space left on device; tracing stops\n");
  std::filesystem::remove_all(folder);
}

// The simulator with its control FIFO, and the sensor read through the real link.
class SimFlood : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--control", Fifo()}, false);
    ASSERT_TRUE(sim_->Ready());
    ASSERT_NE(OpenSensorPort("COM3", UseCurrentPort), 0);
    startKiB_ = ResidentKiB(sim_->Pid());
  }
  void TearDown() override { SerialClose(-1); }

  std::string Fifo() const { return std::string("/tmp/ds18b20-flood-") + std::to_string(getpid()); }

  // One whole reading, no longer than a real sensor's.
  void ReadWithin(std::chrono::milliseconds limit, double celsius) {
    const Clock::time_point start = Clock::now();
    Scratchpad pad{};
    ASSERT_EQ(ReadScratchpad(pad, UseCurrentPort), 1);
    EXPECT_LE(Clock::now() - start, limit);
    EXPECT_EQ(static_cast<std::int16_t>(pad[0] | (pad[1] << 8)), static_cast<int>(celsius * 16));
    const long grown = ResidentKiB(sim_->Pid()) - startKiB_;
    EXPECT_LT(grown, kMostGrowthKiB) << "the simulator grew by " << grown << " KiB";
  }

  // After the flood, one newline ends the long line, and commands work again.
  void ExpectOneErrorThenCommands() {
    std::ofstream(Fifo()) << "\ntemp 30\n";
    EXPECT_EQ(sim_->Answer(), kTooLong);
    EXPECT_EQ(sim_->Answer(), "ok temp 30");
    ReadWithin(kLongestReading, 30);
  }

  std::unique_ptr<SimProcess> sim_;
  long startKiB_ = 0;
};

TEST_F(SimFlood, A32MegabyteLineIsDroppedWithOneError) {
  {
    std::ofstream fifo(Fifo());
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) fifo << block;
  }
  ReadWithin(kLongestReading, 25);
  ExpectOneErrorThenCommands();
}

TEST_F(SimFlood, ThirtySecondsOfZerosLeaveTheSensorAnswering) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const int fifo = open(Fifo().c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<char> block(1 << 16);
    while (!stop && read(zero, block.data(), block.size()) > 0 &&
           write(fifo, block.data(), block.size()) > 0) {
    }
    close(fifo);
    close(zero);
  });
  const Clock::time_point end = Clock::now() + kFloodTime;
  int readings = 0;
  while (Clock::now() < end && !HasFailure()) {
    ReadWithin(kLongestReading, 25);
    ++readings;
  }
  stop = true;
  writer.join();
  EXPECT_GE(readings, kFloodTime / kLongestReading);
  ExpectOneErrorThenCommands();
}

TEST_F(SimFlood, AnswersNobodyReadsAreLostAndTheBusGoesOn) {
  {
    // More answers (88 KB) than a pipe holds (64 KiB), and nobody reads them.
    std::ofstream fifo(Fifo());
    for (int i = 0; i < 8000; ++i) fifo << "temp 25\n";
  }
  // A simulator that waited for room would never take the last lines nor
  // answer the bus; this one is through them well within this.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ReadWithin(kLongestReading, 25);
}

}  // namespace
