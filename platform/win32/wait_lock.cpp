#include "platform/wait_lock.h"

#include <windows.h>

struct WaitLock::Parts {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
};

WaitLock::WaitLock() : parts_(std::make_unique<Parts>()) {}
WaitLock::~WaitLock() = default;

void WaitLock::lock() { AcquireSRWLockExclusive(&parts_->lock); }
void WaitLock::unlock() { ReleaseSRWLockExclusive(&parts_->lock); }

void WaitLock::WaitMs(std::int32_t ms) {
  // A time-out and a wake-up look alike here: the caller looks again either way.
  SleepConditionVariableSRW(&parts_->wake, &parts_->lock,
                            ms < 0 ? INFINITE : static_cast<DWORD>(ms), 0);
}

void WaitLock::WakeAll() { WakeAllConditionVariable(&parts_->wake); }
