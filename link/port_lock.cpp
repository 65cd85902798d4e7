#include "link/port_lock.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace {

// Short enough that a switch or a stop is seen within a few milliseconds,
// long enough that an 800 ms wait costs the processor next to nothing.
constexpr std::int32_t kWaitStepMs = 5;

struct PortLockState {
  std::mutex port;                        // held by a transaction or a switch
  std::atomic<int> pendingSwitches{0};    // switches waiting for or holding the port
  std::atomic<std::uint32_t> completed{0};  // switches done
  std::atomic<std::uint32_t> seenByTransaction{0};
  std::atomic<bool> stop{false};
};

PortLockState& State() {
  static PortLockState state;
  return state;
}

}  // namespace

TransactionLock::TransactionLock() {
  PortLockState& s = State();
  while (s.pendingSwitches.load() > 0 && !s.stop.load()) SleepMs(1);
  s.port.lock();
  s.seenByTransaction.store(s.completed.load());
}

TransactionLock::~TransactionLock() { State().port.unlock(); }

SwitchLock::SwitchLock() {
  PortLockState& s = State();
  s.pendingSwitches.fetch_add(1);
  s.port.lock();
}

SwitchLock::~SwitchLock() {
  PortLockState& s = State();
  s.completed.fetch_add(1);
  s.port.unlock();
  s.pendingSwitches.fetch_sub(1);
}

bool PortInterruptPending() {
  const PortLockState& s = State();
  return s.pendingSwitches.load() > 0 || s.stop.load();
}

bool SleepUnlessInterrupted(std::int32_t ms) {
  const PortLockState& s = State();
  const std::int32_t start = ClockMs();
  for (;;) {
    if (PortInterruptPending() || s.completed.load() != s.seenByTransaction.load()) return false;
    const std::int32_t remaining = ms - ElapsedMs(start, ClockMs());
    if (remaining <= 0) return true;
    SleepMs(std::min(remaining, kWaitStepMs));
  }
}

void RequestWorkerStop() { State().stop.store(true); }
bool WorkerStopRequested() { return State().stop.load(); }
void ClearWorkerStop() { State().stop.store(false); }
