#pragma once
// A lock with a wake-up, for threads that sleep until another changes what
// they wait for, on each system's own primitives: under Wine a wait on
// MinGW's std::condition_variable costs two round trips to the Wine server,
// the system's condition variable none.
#include <cstdint>
#include <memory>

class WaitLock {
 public:
  WaitLock();
  ~WaitLock();
  WaitLock(const WaitLock&) = delete;
  WaitLock& operator=(const WaitLock&) = delete;

  // For std::lock_guard and std::unique_lock.
  void lock();
  void unlock();

  // Called holding the lock, which is given up while asleep and held again on
  // return: once woken, after ms (never, when ms is negative), or for no
  // reason at all, so the caller looks again at what it waits for.
  void WaitMs(std::int32_t ms);
  void WakeAll();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
