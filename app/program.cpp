#include "app/program.h"

#include <thread>

#include "app/main_window.h"
#include "app/port_list.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/worker.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "settings/settings.h"

std::string PrefixToLastSeparator(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int RunProgram() {
  if (!GuiInit()) return 0;
  CurrentPort = -1;
  CreateTemperatureFont();
  const std::string folder = PrefixToLastSeparator(ProgramFilePath());
  if (!folder.empty()) SetWorkingDirectory(folder);
  // Without a window no close event can ever come.
  if (!CreateMainWindow(0, 0, kClientWidth, kClientHeight)) {
    GuiDestroy();
    return 0;
  }
  FillPortList();
  LoadSettings();
  OnPortSelected();
  ClearWorkerStop();
  std::thread measurementThread(MeasurementWorker);
  GuiBindChange(PortCombo, OnPortSelected);
  GuiShowWindow();

  while (GuiWaitEvent() != GuiEvent::Close) {
  }

  // The worker must be gone before the port name is saved and the port closed;
  // it may be waiting for a text to be applied, so release that wait first.
  RequestWorkerStop();
  GuiStopTextHandover();
  measurementThread.join();
  SaveSettings();
  CloseSensorPort(UseCurrentPort);
  SerialClose(-1);
  PrefsClose();
  GuiDestroy();
  return 0;
}
