// The Linux program: Qt's application object, then the portable program.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "app/program.h"
#include "platform/port_device.h"
#include "platform/qt/session_end.h"
#include "platform/standard_streams.h"

namespace {

QtMessageHandler qtDefaultHandler = nullptr;

// Without a display Qt cannot start and ends the process itself; the program
// ends with 0 in every case, after Qt has said why.
void EndQuietlyWhenQtCannotStart(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  if (type != QtFatalMsg) {
    if (qtDefaultHandler != nullptr) qtDefaultHandler(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::_Exit(0);
}

}  // namespace

// The command line is never read: Qt gets only the program's name, so that
// none of its own options (-platform and the like) takes effect.
int main() {
  OpenClosedStandardStreams();
  HoldSessionEndSignals();
  if (const std::string problem = PortNamingProblem(); !problem.empty()) {
    std::fprintf(stderr, "ds18b20-thermometer: %s; no port can be opened\n", problem.c_str());
  }
  // Controls sit at fixed pixel positions and the font follows the display's
  // resolution, so Qt is not to scale the window unless the user asks for it.
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  }
  static int argumentCount = 1;
  static char programName[] = "ds18b20-thermometer";
  static char* arguments[] = {programName, nullptr};
  qtDefaultHandler = qInstallMessageHandler(EndQuietlyWhenQtCannotStart);
  QApplication application(argumentCount, arguments);
  qInstallMessageHandler(qtDefaultHandler);
  CloseWindowsOnSessionEnd();
  return RunProgram();
}
