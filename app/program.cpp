#include "app/program.h"

#include <thread>

#include "app/main_window.h"
#include "app/port_list.h"
#include "app/settings.h"
#include "app/worker.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/program_folder.h"

namespace {

std::thread measurementThread;

// After the close, and at the end of the user's session. The worker must be
// gone before the port name is saved and the port closed; it may be waiting
// for a text to be applied, so release that wait first.
void ShutDown() {
  RequestReadingStop();
  GuiStopTextHandover();
  if (measurementThread.joinable()) measurementThread.join();
  SaveSettings();
  ClosePortsAtExit();
  PrefsClose();
  GuiDestroy();
}

}  // namespace

int RunProgram() {
  if (!GuiInit()) return 0;
  CurrentPort = -1;
  CreateTemperatureFont();
  EnterProgramFolder();
  // Without a window no close event can ever come.
  if (!CreateMainWindow(kClientWidth, kClientHeight)) {
    GuiDestroy();
    return 0;
  }
  FillPortList();
  LoadSettings();
  OnPortSelected();
  ClearReadingStop();
  measurementThread = std::thread(MeasurementWorker);
  GuiBindChange(PortCombo, OnPortSelected);
  GuiBindSessionEnd(ShutDown);
  GuiShowWindow();

  while (GuiWaitEvent() != GuiEvent::Close) {
  }
  ShutDown();
  return 0;
}
