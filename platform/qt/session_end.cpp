#include "platform/qt/session_end.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

namespace {

sigset_t SessionEndSignals() {
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGHUP);
  return endSignals;
}

// Takes every signal waiting, so the descriptor stops being readable.
void DrainSignals(int fd) {
  signalfd_siginfo info;
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

}  // namespace

void HoldSessionEndSignals() {
  const sigset_t endSignals = SessionEndSignals();
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
}

void CloseWindowsOnSessionEnd() {
  const sigset_t endSignals = SessionEndSignals();
  // A signal that came during start-up waits in the descriptor until the
  // event loop runs.
  const int fd = signalfd(-1, &endSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
    DrainSignals(fd);
    QApplication::closeAllWindows();
  });
}
