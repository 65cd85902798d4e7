#include "support/recorded_window.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/gui.h"
#include "support/gui_recorder.h"

void MakeRecordedWindow(const std::vector<std::string>& ports) {
  recorder::Reset();
  EXPECT_TRUE(CreateMainWindow(kClientWidth, kClientHeight));
  for (const std::string& port : ports) GuiListAppend(PortCombo, port);
}
