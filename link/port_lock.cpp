#include "link/port_lock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/wait_lock.h"

namespace {

struct PortLockState {
  std::mutex port;                        // held by a transaction or a switch
  std::atomic<int> pendingSwitches{0};    // switches waiting for or holding the port
  std::atomic<std::uint32_t> completed{0};  // switches done
  std::atomic<std::uint32_t> seenByTransaction{0};
  std::atomic<bool> stop{false};
  // Wakes the worker's waits when a switch or the stop comes, so they cost no
  // processor time and answer at once.
  WaitLock waitLock;
};

PortLockState& State() {
  static PortLockState state;
  return state;
}

bool Interrupted(const PortLockState& s) {
  return s.pendingSwitches.load() > 0 || s.stop.load() ||
         s.completed.load() != s.seenByTransaction.load();
}

// Called after changing what the waits look at; taking the lock orders the
// change before a waiter's next look, so no wake-up is lost.
void WakeWaits(PortLockState& s) {
  const std::lock_guard guard(s.waitLock);
  s.waitLock.WakeAll();
}

}  // namespace

TransactionLock::TransactionLock() {
  PortLockState& s = State();
  {
    const std::lock_guard guard(s.waitLock);
    while (s.pendingSwitches.load() > 0 && !s.stop.load()) s.waitLock.WaitMs(-1);
  }
  s.port.lock();
  s.seenByTransaction.store(s.completed.load());
}

TransactionLock::~TransactionLock() { State().port.unlock(); }

SwitchLock::SwitchLock() {
  PortLockState& s = State();
  s.pendingSwitches.fetch_add(1);
  WakeWaits(s);
  s.port.lock();
}

SwitchLock::~SwitchLock() {
  PortLockState& s = State();
  s.completed.fetch_add(1);
  s.port.unlock();
  s.pendingSwitches.fetch_sub(1);
  WakeWaits(s);
}

bool PortInterruptPending() {
  const PortLockState& s = State();
  return s.pendingSwitches.load() > 0 || s.stop.load();
}

bool SleepUnlessInterrupted(std::int32_t ms) {
  PortLockState& s = State();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const std::lock_guard guard(s.waitLock);
  while (!Interrupted(s)) {
    // Rounded up: a wait of what is left under a ms would be none at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    s.waitLock.WaitMs(static_cast<std::int32_t>(left.count()));
  }
  return false;
}

void RequestReadingStop() {
  PortLockState& s = State();
  s.stop.store(true);
  WakeWaits(s);
}

bool ReadingStopRequested() { return State().stop.load(); }
void ClearReadingStop() { State().stop.store(false); }
