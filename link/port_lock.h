#pragma once
// Keeps a port switch out of a transaction, and lets a pending switch or the
// stop of the reading loop cut the transaction and its waits short.
//
// The rule that keeps the two threads free of deadlock: the worker calls
// GuiSetText only after its TransactionLock is gone. A text from the worker
// waits until the user-interface thread has applied it, and that thread may
// itself be waiting in a SwitchLock for the port the transaction holds.
#include <cstdint>

// Held by the worker for one whole transaction (never around GuiSetText: see
// above). Waits while a switch is pending.
class TransactionLock {
 public:
  TransactionLock();
  ~TransactionLock();
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;
};

// Held by the user-interface thread around closing one port and opening the
// next; it waits here for a running transaction to give the port up.
class SwitchLock {
 public:
  SwitchLock();
  ~SwitchLock();
  SwitchLock(const SwitchLock&) = delete;
  SwitchLock& operator=(const SwitchLock&) = delete;
};

// True while a switch waits for the port or the reading loop is asked to stop.
bool PortInterruptPending();

// Sleeps ms in one wait that a switch or the stop wakes at once. False when cut
// short: a switch or the stop is pending, or a switch completed since the last
// transaction took the port.
bool SleepUnlessInterrupted(std::int32_t ms);

// Asks the loop that reads the sensor (the window's worker, ds18b20-read) to
// end: its transaction and waits are cut short. Safe from any thread.
void RequestReadingStop();
bool ReadingStopRequested();
// Lets a new reading loop run after a stop (start-up and tests).
void ClearReadingStop();
