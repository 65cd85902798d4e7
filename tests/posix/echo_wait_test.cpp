// Waiting for echoes on the real termios device, against the virtual DS18B20
// whose echoes come late as through a USB adapter, or whose adapter is pulled
// out: the waits keep their deadlines and leave the processor idle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/port_list.h"
#include "app/worker.h"
#include "base/status.h"
#include "link/one_wire.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/scratchpad.h"
#include "platform/clock.h"
#include "platform/gui.h"
#include "platform/serial.h"
#include "sim_process.h"
#include "support/case_name.h"
#include "support/gui_recorder.h"
#include "support/recorded_window.h"

namespace {

constexpr const char* kName = "COM3";
// A busy wait would burn about as much processor time as the wall time it
// waits; a blocking one a few per cent. Half splits the two with room for a
// loaded machine.
constexpr double kMostBusyShare = 0.5;

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::size_t SlotBytes(const std::vector<TraceLine>& bytes) {
  std::size_t slots = 0;
  for (const TraceLine& line : bytes) slots += line.baud == "115200" ? 1 : 0;
  return slots;
}

class EchoWaitTest : public testing::Test {
 protected:
  void TearDown() override {
    StopWorker();
    SerialClose(-1);
    CurrentPort = -1;
    ClearReadingStop();
  }

  void Start(const std::vector<std::string>& options) {
    sim_ = std::make_unique<SimProcess>(options);
    ASSERT_TRUE(sim_->Ready()) << "ds18b20-sim did not start";
  }

  void StopWorker() {
    if (!worker_.joinable()) return;
    RequestReadingStop();
    GuiStopTextHandover();
    worker_.join();
  }

  std::unique_ptr<SimProcess> sim_;
  std::thread worker_;
};

struct SlotWaitCase {
  const char* what;
  std::vector<std::string> options;
  std::uint8_t result;
  std::int32_t status;
  std::size_t slotsSent;
  std::int32_t fromMs;  // the transfer's time, within these bounds
  std::int32_t toMs;
};

void PrintTo(const SlotWaitCase& c, std::ostream* os) { *os << c.what; }

class SlotWaitTest : public EchoWaitTest, public testing::WithParamInterface<SlotWaitCase> {};

TEST_P(SlotWaitTest, KeepsTheByteDeadlineWithoutBusyingTheProcessor) {
  const SlotWaitCase& c = GetParam();
  Start(c.options);
  ASSERT_NE(OpenSensorPort(kName, UseCurrentPort), 0);
  const std::size_t before = sim_->ByteTrace().size();
  const double cpuBefore = ProcessCpuMs();
  const std::int32_t start = ClockMs();
  // Without a reset the sensor leaves the bus alone: every echo is the byte sent.
  EXPECT_EQ(OneWireTransferByte(0xA5, UseCurrentPort), c.result);
  const std::int32_t tookMs = ElapsedMs(start, ClockMs());
  const double cpuMs = ProcessCpuMs() - cpuBefore;
  EXPECT_EQ(GetLastStatus(), c.status);
  EXPECT_GE(tookMs, c.fromMs);
  EXPECT_LE(tookMs, c.toMs);
  std::vector<TraceLine> bytes = sim_->ByteTrace();
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(SlotBytes(bytes), c.slotsSent);
  std::printf("%s: %d ms, %.2f ms of processor time\n", c.what, tookMs, cpuMs);
  EXPECT_LT(cpuMs, kMostBusyShare * std::max(tookMs, 20));
}

// One deadline covers a byte's eight slots.
constexpr std::int32_t kByteDeadlineMs = 100;
// A wait that ends at its deadline, seen from a loaded machine: woken late,
// but never by a whole second (no deadline) or the next byte's.
constexpr std::int32_t kBoundedWaitMs = 3 * kByteDeadlineMs;

// Eight echoes 5 ms late end by 40 ms, with the rest of the byte's deadline
// to spare for a slow machine; at 30 ms the fourth is due at 120 ms, past the
// deadline, although each comes 30 ms after its own slot. An extra echo ends
// the byte at once, before the deadline.
INSTANTIATE_TEST_SUITE_P(
    Echoes, SlotWaitTest,
    testing::Values(
        SlotWaitCase{"eight echoes 5 ms late", {"--latency", "5"}, 0xA5, StatusOk, 8, 40,
                     kBoundedWaitMs},
        SlotWaitCase{"echoes 30 ms late", {"--latency", "30"}, 0xFF, StatusExchangeError, 4,
                     kByteDeadlineMs + 1, kBoundedWaitMs},
        SlotWaitCase{"no echo", {"--fault", "noecho"}, 0xFF, StatusExchangeError, 1,
                     kByteDeadlineMs + 1, kBoundedWaitMs},
        SlotWaitCase{"two echoes", {"--fault", "extra", "--latency", "30"}, 0xFF,
                     StatusExchangeError, 1, 30, kByteDeadlineMs}),
    CaseName<SlotWaitCase>);

// The adapter pulled out while transactions run: they fail with the baud
// error (the hung-up port takes no settings), the waits stay waits, and the
// port is found again once a fresh adapter is plugged in and opened.
TEST_F(EchoWaitTest, UnpluggedPortFailsWithoutBusyingTheProcessorAndReopensWhenPlugged) {
  Start({"--latency", "4"});
  ASSERT_NE(OpenSensorPort(kName, UseCurrentPort), 0);
  std::atomic<int> results{0};
  std::atomic<std::int32_t> status{StatusOk};
  worker_ = std::thread([&] {
    Scratchpad buffer{};
    while (!ReadingStopRequested()) {
      results += ReadScratchpad(buffer, UseCurrentPort);
      status = GetLastStatus();
      SleepMs(1);
    }
  });
  // Into the read of the scratchpad of the first transaction.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_EQ(sim_->Command("unplug"), "ok unplug");

  const int resultsAtUnplug = results.load();
  const double cpuBefore = ProcessCpuMs();
  const auto windowStart = std::chrono::steady_clock::now();
  // The rest of the transaction runs every byte to its deadline; the next one
  // fails at its reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double windowMs = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - windowStart)
                              .count();
  const double cpuMs = ProcessCpuMs() - cpuBefore;
  std::printf("port gone: %.2f ms of processor time in %.0f ms\n", cpuMs, windowMs);
  EXPECT_LT(cpuMs, kMostBusyShare * windowMs);
  EXPECT_EQ(status.load(), StatusBaudError);
  EXPECT_LE(results.load(), resultsAtUnplug + 1) << "a transaction succeeded on a pulled adapter";
  StopWorker();

  EXPECT_EQ(OpenSensorPort(kName, UseCurrentPort), 0) << "the link is gone";
  EXPECT_EQ(GetLastStatus(), StatusPortNotOpen);
  ASSERT_EQ(sim_->Command("plug"), "ok plug");
  ASSERT_NE(OpenSensorPort(kName, UseCurrentPort), 0);
  EXPECT_EQ(OneWireReset(UseCurrentPort), 1);
  EXPECT_EQ(GetLastStatus(), StatusOk);
}

// The user picks the selected port again while the worker's byte waits in
// the kernel for late echoes: the switch gets the port within one byte
// exchange (its 100 ms deadline), not after the transaction.
TEST_F(EchoWaitTest, PickOfTheSamePortWhileAByteWaitsIsServedWithinOneByteExchange) {
  // 40 ms a slot: every byte runs to its deadline, so the worker is nearly
  // always inside a kernel wait.
  Start({"--latency", "40"});
  MakeRecordedWindow({kName});
  GuiBindChange(PortCombo, OnPortSelected);
  recorder::UserSelects(PortCombo, 0);
  const PortId first = CurrentPort.load();
  ASSERT_NE(first, -1);
  worker_ = std::thread(MeasurementWorker);

  // Wait for slot bytes after the first reset.
  const std::int32_t start = ClockMs();
  while (SlotBytes(sim_->ByteTrace()) < 2 && ElapsedMs(start, ClockMs()) < 2000) SleepMs(5);
  ASSERT_GE(SlotBytes(sim_->ByteTrace()), 2u);

  const auto pick = std::chrono::steady_clock::now();
  recorder::UserSelects(PortCombo, 0);
  const double pickMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pick).count();
  std::printf("pick while a byte waits for its echo: %.1f ms\n", pickMs);
  // One byte's deadline and a reset's echo, with room for a loaded machine;
  // the rest of the transaction would take over 800 ms.
  EXPECT_LT(pickMs, 400);
  EXPECT_NE(CurrentPort.load(), first) << "the port was opened again";
  EXPECT_EQ(recorder::Text(StatusLabel), "Порт открыт");
}

}  // namespace
