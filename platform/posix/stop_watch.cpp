#include "platform/stop_watch.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/shell_status.h"

namespace {

struct StopWatch {
  sigset_t signals;
  pthread_t thread;
  void (*onStop)() = nullptr;
  std::atomic<bool> ending{false};
  std::atomic<int> status{0};
  std::atomic<bool> reload{false};
  bool running = false;
};

StopWatch& Watch() {
  static StopWatch watch;
  return watch;
}

// The signals stay blocked in every thread and are taken here by sigwait, so
// onStop runs as ordinary code, not in a signal handler, and no write or
// sleep of the program's own is ever interrupted by them.
void* WatchSignals(void*) {
  StopWatch& w = Watch();
  int signal = 0;
  // A reload request is noted and the watch goes on.
  while (sigwait(&w.signals, &signal) == 0 && signal == SIGUSR1 && !w.ending.load()) {
    w.reload.store(true);
  }
  if (w.ending.load()) return nullptr;
  w.status.store(ShellStatusOfSignal(signal));
  w.onStop();
  return nullptr;
}

}  // namespace

void StartStopWatch(void (*onStop)()) {
  StopWatch& w = Watch();
  w.onStop = onStop;
  sigemptyset(&w.signals);
  sigaddset(&w.signals, SIGINT);
  sigaddset(&w.signals, SIGTERM);
  sigaddset(&w.signals, SIGUSR1);
  // Threads started later inherit the mask.
  pthread_sigmask(SIG_BLOCK, &w.signals, nullptr);
  w.running = pthread_create(&w.thread, nullptr, WatchSignals, nullptr) == 0;
}

int StopRequestStatus() { return Watch().status.load(); }

bool TakeReloadRequest() { return Watch().reload.exchange(false); }

void EndStopWatch() {
  StopWatch& w = Watch();
  if (!w.running) return;
  // A signal aimed at the watch's thread alone wakes its sigwait; after a
  // request the thread has ended and the signal goes nowhere.
  w.ending.store(true);
  pthread_kill(w.thread, SIGTERM);
  pthread_join(w.thread, nullptr);
  w.running = false;
}
