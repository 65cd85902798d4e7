// What the software and the pseudo-terminal cost a transaction: ReadScratchpad
// against ds18b20-sim on the real termios device. Prints figures; the exit code
// says only whether the measurement could run.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/crc8.h"
#include "measure/scratchpad.h"
#include "platform/serial.h"
#include "sim_process.h"

namespace {

// Times 25 whole transactions on one simulator, then the bare wait, then single slots on two
// further simulators, the first without a trace and the second with one. Samples collect in
// vectors that Percentile reduces to the printed figures. The parts share the current port, so
// main closes it before the slot runs open theirs.
constexpr int kTransactions = 25;
constexpr int kSlots = 5000;
constexpr int kWaits = 5;
// Has to equal the wait inside ReadScratchpad, since it is subtracted from the wall time: any
// difference would count as overhead.
constexpr double kConversionWaitMs = 800.0;
constexpr double kGiveUpMs = 1000.0;
constexpr const char* kName = "COM3";

// Only the difference of two readings of the same clock means anything. 2 s and 500,000,000 ns
// give 2500.0.
double NowMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Sorts a copy, so the caller's order survives. The rank goes to the nearest index: 25 values at
// 0.5 give 12.5, cut to 12, the 13th value. The list must not be empty, as size() - 1 would wrap.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Each slot as OneWireTransferByte makes it: write, poll the count, read.
std::vector<double> SlotRoundTripsUs(PortId port) {
  std::vector<double> trips;
  const std::uint8_t slot = 0xFF;
  for (int i = 0; i < kSlots; ++i) {
    const double start = NowMs(CLOCK_MONOTONIC);
    SerialWrite(port, &slot, 1);
    while (SerialInputCount(port) <= 0) {
      // The loop polls without sleeping, so no sleep's overrun enters the figure. After 1 s
      // without an echo, the empty list tells the caller that the run failed.
      if (NowMs(CLOCK_MONOTONIC) - start > kGiveUpMs) return {};
    }
    std::uint8_t echo = 0;
    SerialRead(port, &echo, 1);
    trips.push_back((NowMs(CLOCK_MONOTONIC) - start) * 1e3);
  }
  return trips;
}

bool MeasureSlots(const char* label, bool trace) {
  SimProcess sim({}, trace);
  const PortId port = sim.Ready() ? OpenSensorPort(kName, UseCurrentPort) : 0;
  if (port == 0) return false;
  const std::vector<double> trips = SlotRoundTripsUs(port);
  if (trips.empty()) return false;
  std::printf("slot round trip, %s: median %.1f us, p99 %.1f us, max %.1f us (%d slots)\n", label,
              Percentile(trips, 0.5), Percentile(trips, 0.99), Percentile(trips, 1.0), kSlots);
  CloseSensorPort(UseCurrentPort);
  return true;
}

}  // namespace

int main() {
  SimProcess sim({"--temp", "23.4"}, false);
  if (!sim.Ready() || OpenSensorPort(kName, UseCurrentPort) == 0) {
    std::fprintf(stderr, "sim_benchmark: ds18b20-sim did not start or its port did not open\n");
    return 1;
  }
  std::vector<double> overheadMs;
  std::vector<double> cpuMs;
  int failed = 0;
  for (int i = 0; i < kTransactions; ++i) {
    Scratchpad read{};
    const double wall = NowMs(CLOCK_MONOTONIC);
    const double cpu = NowMs(CLOCK_THREAD_CPUTIME_ID);
    const int done = ReadScratchpad(read, UseCurrentPort);
    // CPU time leaves out sleeping and the simulator's own process, so it shows what the calling
    // thread itself spends.
    cpuMs.push_back(NowMs(CLOCK_THREAD_CPUTIME_ID) - cpu);
    overheadMs.push_back(NowMs(CLOCK_MONOTONIC) - wall - kConversionWaitMs);
    // 23.4 degrees is 374 sixteenths, 0x0176, sent low byte first. A transaction that fails is
    // counted, but its times stay in the figures.
    if (done != 1 || GetLastStatus() != StatusOk || OneWireCrc8(read.data(), 8) != read[8] ||
        read[0] != 0x76 || read[1] != 0x01) {
      ++failed;
    }
  }
  CloseSensorPort(UseCurrentPort);

  std::printf("ReadScratchpad minus its %.0f ms wait: median %.2f ms, min %.2f ms, max %.2f ms "
              "(%d transactions, %d not as expected)\n",
              kConversionWaitMs, Percentile(overheadMs, 0.5), Percentile(overheadMs, 0.0),
              Percentile(overheadMs, 1.0), kTransactions, failed);
  std::printf("CPU time of the measuring thread per transaction: median %.2f ms, max %.2f ms\n",
              Percentile(cpuMs, 0.5), Percentile(cpuMs, 1.0));
  // What the wait alone costs beyond its 800 ms: part of the figure above.
  std::vector<double> waitMs;
  for (int i = 0; i < kWaits; ++i) {
    const double start = NowMs(CLOCK_MONOTONIC);
    SleepUnlessInterrupted(static_cast<std::int32_t>(kConversionWaitMs));
    waitMs.push_back(NowMs(CLOCK_MONOTONIC) - start - kConversionWaitMs);
  }
  std::printf("the 800 ms wait alone overruns by: median %.2f ms (%d waits)\n",
              Percentile(waitMs, 0.5), kWaits);
  // If the first run fails, the traced one is not started.
  if (!MeasureSlots("no trace", false) || !MeasureSlots("with trace", true)) {
    std::fprintf(stderr, "sim_benchmark: slot measurement could not run\n");
    return 1;
  }
  return 0;
}
