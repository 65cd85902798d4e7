#include "platform/wait_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct WaitLock::Parts {
  std::mutex mutex;
  std::condition_variable wake;
};

WaitLock::WaitLock() : parts_(std::make_unique<Parts>()) {}
WaitLock::~WaitLock() = default;

void WaitLock::lock() { parts_->mutex.lock(); }
void WaitLock::unlock() { parts_->mutex.unlock(); }

void WaitLock::WaitMs(std::int32_t ms) {
  // The caller holds the mutex; the wait gives it up and takes it back.
  std::unique_lock held(parts_->mutex, std::adopt_lock);
  if (ms < 0) {
    parts_->wake.wait(held);
  } else {
    parts_->wake.wait_for(held, std::chrono::milliseconds(ms));
  }
  held.release();
}

void WaitLock::WakeAll() { parts_->wake.notify_all(); }
