/*
 * Catches an exit or a Qt fatal message and, while the window-shown flag is set, ends the process
 * without cleanup.
 */
#include "platform/qt/display_loss.h"

#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> windowShown{false};
QtMessageHandler previousHandler = nullptr;

[[noreturn]] void EndNow() {
  std::fputs("ds18b20-thermometer: the connection to the display is lost; nothing can be shown\n", stderr);
  std::_Exit(kExitDisplayLost);
}

void EndOnExitWhileShown() {
  if (windowShown.load()) EndNow();
}

void EndOnFatalWhileShown(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Runs first, since EndNow does not return and Qt's message would be lost.
  if (previousHandler != nullptr) previousHandler(type, context, message);
  if (type == QtFatalMsg && windowShown.load()) EndNow();
}

}  // namespace

void EndAtOnceOnDisplayLoss() {
  // Once only: a second install would make the handler its own predecessor, calling itself
  // endlessly.
  static const bool hooked = [] {
    std::atexit(EndOnExitWhileShown);
    previousHandler = qInstallMessageHandler(EndOnFatalWhileShown);
    return true;
  }();
  (void)hooked;
  windowShown.store(true);
}

void EndNormallyFromNowOn() { windowShown.store(false); }
