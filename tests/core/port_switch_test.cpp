// The worker on its own thread against scripted sensors, on the real clock:
// port switches and the stop are served without waiting for a whole cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "app/main_window.h"
#include "app/port_list.h"
#include "app/worker.h"
#include "platform/gui.h"
#include "support/core_fixture.h"
#include "support/device_bus.h"
#include "support/recorded_window.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const RomCode kFirstSensor = MakeRomCode(0x28, 0x000000000101ULL);
const RomCode kSecondSensor = MakeRomCode(0x28, 0x000000000202ULL);

}  // namespace

class PortSwitchTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    first.Add(kFirstSensor, 401);
    second.Add(kSecondSensor, -162);
    for (auto [name, bus] : {std::pair{"COM1", &first}, std::pair{"COM2", &second}}) {
      scripted::Add(name).echo = std::ref(*bus);
    }
    MakeRecordedWindow({"COM1", "COM2"});
    GuiBindChange(PortCombo, OnPortSelected);
  }

  void TearDown() override {
    StopWorker();
    CoreTest::TearDown();
  }

  void StartWorker() { worker = std::thread(MeasurementWorker); }

  // Stops the worker as shutdown does; the time it took, or -1 if it hung.
  double StopWorker() {
    if (!worker.joinable()) return 0;
    const auto start = Clock::now();
    RequestReadingStop();
    GuiStopTextHandover();
    auto joined = std::async(std::launch::async, [this] { worker.join(); });
    if (joined.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      ADD_FAILURE() << "the worker did not stop";
      joined.wait();
      return -1;
    }
    return MsSince(start);
  }

  static bool InConversionWait(const DeviceBus& bus) {
    bool waiting = false;
    scripted::Locked([&] {
      const auto& commands = bus.devices[0].commands;
      waiting = commands.size() % 4 == 2 && commands.back() == 0x44;
    });
    return waiting;
  }

  static bool Shows(const char* status, const char* temperature) {
    return recorder::Text(StatusLabel) == status &&
           recorder::Text(TemperatureField) == temperature;
  }

  // One sensor on each port.
  DeviceBus first;
  DeviceBus second;
  std::thread worker;
};

TEST_F(PortSwitchTest, WorkerShowsTheReadingAndStopsDuringTheConversionWait) {
  recorder::UserSelects(PortCombo, 0);
  StartWorker();
  ASSERT_TRUE(WaitFor([] { return Shows("Порт открыт", "25.1 °C"); }, 2500));
  ASSERT_TRUE(WaitFor([this] { return InConversionWait(first); }, 1500));
  const double stopMs = StopWorker();
  std::printf("stop during the conversion wait: %.1f ms\n", stopMs);
  // Waiting out the conversion would take most of 800 ms.
  EXPECT_LT(stopMs, 400);
}

TEST_F(PortSwitchTest, SwitchDuringTheConversionWaitMovesTheNextCycleToTheNewPort) {
  recorder::UserSelects(PortCombo, 0);
  StartWorker();
  ASSERT_TRUE(WaitFor([] { return Shows("Порт открыт", "25.1 °C"); }, 2500));
  ASSERT_TRUE(WaitFor([this] { return InConversionWait(first); }, 1500));

  const auto start = Clock::now();
  recorder::UserSelects(PortCombo, 1);
  const double switchMs = MsSince(start);
  std::printf("switch during the conversion wait: %.1f ms\n", switchMs);
  EXPECT_LT(switchMs, 400);
  EXPECT_FALSE(scripted::Get("COM1").open);

  ASSERT_TRUE(WaitFor([] { return Shows("Порт открыт", "-10.1 °C"); }, 2500));
  scripted::Locked([&] {
    // The new port's traffic starts with a reset: nothing of the old transaction.
    const auto& written = scripted::Get("COM2").written;
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), (WrittenByte{9600, 0xF0}));
    const auto& commands = second.devices[0].commands;
    EXPECT_EQ(std::vector<std::uint8_t>(commands.begin(), commands.begin() + 4),
              (std::vector<std::uint8_t>{0xCC, 0x44, 0xCC, 0xBE}));
  });
}

TEST_F(PortSwitchTest, SwitchToAPortThatFailsShowsTheFailureAndTheWorkerFollows) {
  recorder::UserSelects(PortCombo, 0);
  StartWorker();
  ASSERT_TRUE(WaitFor([] { return Shows("Порт открыт", "25.1 °C"); }, 2500));
  scripted::Locked([] { scripted::Get("COM2").refuseOpen = true; });
  recorder::UserSelects(PortCombo, 1);
  EXPECT_EQ(recorder::Text(PortCombo), "COM2");
  // Whoever wrote last, the worker's next cycles find no open port.
  ASSERT_TRUE(WaitFor([] { return Shows("Не удалось открыть порт", ""); }, 1500));
}

TEST_F(PortSwitchTest, StopReleasesAWorkerWaitingForItsTextToBeApplied) {
  recorder::HandOverFromOtherThreads();
  StartWorker();  // no port open: the first cycle sets its texts at once
  // Play the user-interface thread for a while, then stop applying.
  const auto until = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < until) recorder::ApplyHandedOver();
  EXPECT_TRUE(Shows("Не удалось открыть порт", ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the next text now waits
  const double stopMs = StopWorker();
  std::printf("stop while a text waits for the user-interface thread: %.1f ms\n", stopMs);
  EXPECT_GE(stopMs, 0);
}
