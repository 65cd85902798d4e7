#include "settings/settings.h"

#include "app/controls.h"
#include "platform/gui.h"
#include "platform/prefs.h"

void LoadSettings() {
  const std::string port = ReadRememberedPort();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  PrefsCreate(SettingsFilePath());
  PrefsWriteString(kSettingsPortKey, GuiGetText(PortCombo));
  PrefsClose();
}
