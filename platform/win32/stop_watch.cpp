#include "platform/stop_watch.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<void (*)()> stopHandler{nullptr};

// Windows runs this on a thread of its own for each event. Returning TRUE for
// Ctrl+C and Ctrl+Break keeps the process alive until the program has closed
// the port and finished its line; other events keep their default handling.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (void (*onStop)() = stopHandler.load()) onStop();
  return TRUE;
}

}  // namespace

void StartStopWatch(void (*onStop)()) {
  stopHandler.store(onStop);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndStopWatch() {
  stopHandler.store(nullptr);
}
