#include "settings/settings.h"

#include "app/main_window.h"
#include "platform/gui.h"
#include "platform/prefs.h"

namespace {
constexpr const char* kSettingsFile = "Setting.ini";
constexpr const char* kPortKey = "Port";
}  // namespace

void LoadSettings() {
  PrefsOpen(kSettingsFile);
  const std::string port = PrefsReadString(kPortKey, "");
  PrefsClose();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  PrefsCreate(kSettingsFile);
  PrefsWriteString(kPortKey, GuiGetText(PortCombo));
  PrefsClose();
}
