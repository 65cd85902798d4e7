// The worker's and the reader's stoppable sleep, on the real clock and a
// second thread: it sleeps its whole time unless cut short, and a stop or a
// port switch from another thread cuts it short at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "link/port_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Far longer than any of these tests should take, so that a sleep that is
// not cut short shows as a failure, not as a hang.
constexpr std::int32_t kLongSleepMs = 20000;
constexpr double kCutShortWithinMs = 5000;

class PortWaitTest : public testing::Test {
 protected:
  void SetUp() override { ClearReadingStop(); }
  void TearDown() override { ClearReadingStop(); }
};

class WholeSleepTest : public PortWaitTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(WholeSleepTest, LastsAtLeastItsTime) {
  const auto start = Clock::now();
  EXPECT_TRUE(SleepUnlessInterrupted(GetParam()));
  EXPECT_GE(MsSince(start), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lengths, WholeSleepTest, testing::Values(0, 1, 7, 31));

TEST_F(PortWaitTest, AStopFromAnotherThreadEndsItAtOnce) {
  const auto start = Clock::now();
  auto sleeping = std::async(std::launch::async, [] { return SleepUnlessInterrupted(kLongSleepMs); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RequestReadingStop();
  EXPECT_FALSE(sleeping.get());
  EXPECT_LT(MsSince(start), kCutShortWithinMs);
}

TEST_F(PortWaitTest, AStopGivenBeforeTheSleepIsNotLost) {
  RequestReadingStop();
  const auto start = Clock::now();
  EXPECT_FALSE(SleepUnlessInterrupted(kLongSleepMs));
  EXPECT_LT(MsSince(start), kCutShortWithinMs);
}

TEST_F(PortWaitTest, APortSwitchEndsItAndTheNextTransactionWaitsForTheSwitch) {
  auto worker = std::async(std::launch::async, [] {
    const TransactionLock held;
    return SleepUnlessInterrupted(kLongSleepMs);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  std::future<void> next;
  {
    // Takes the port once the transaction above gives it up.
    const SwitchLock switching;
    EXPECT_FALSE(worker.get());
    EXPECT_LT(MsSince(start), kCutShortWithinMs);
    next = std::async(std::launch::async, [] { const TransactionLock after; });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(kLongSleepMs)), std::future_status::ready);
}

}  // namespace
