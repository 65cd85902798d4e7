#include "app/program.h"

#include <thread>

#include "app/main_window.h"
#include "app/port_list.h"
#include "app/program_folder.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/worker.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/serial.h"
#include "settings/settings.h"

int RunProgram() {
  if (!GuiInit()) return 0;
  CurrentPort = -1;
  CreateTemperatureFont();
  EnterProgramFolder();
  // Without a window no close event can ever come.
  if (!CreateMainWindow(0, 0, kClientWidth, kClientHeight)) {
    GuiDestroy();
    return 0;
  }
  FillPortList();
  LoadSettings();
  OnPortSelected();
  ClearReadingStop();
  std::thread measurementThread(MeasurementWorker);
  GuiBindChange(PortCombo, OnPortSelected);
  GuiShowWindow();

  while (GuiWaitEvent() != GuiEvent::Close) {
  }

  // The worker must be gone before the port name is saved and the port closed;
  // it may be waiting for a text to be applied, so release that wait first.
  RequestReadingStop();
  GuiStopTextHandover();
  measurementThread.join();
  SaveSettings();
  CloseSensorPort(UseCurrentPort);
  SerialClose(-1);
  PrefsClose();
  GuiDestroy();
  return 0;
}
