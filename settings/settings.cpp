#include "settings/settings.h"

#include "app/controls.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/process.h"

namespace {
constexpr const char* kSettingsFile = "Setting.ini";
constexpr const char* kPortKey = "Port";
}  // namespace

std::string SettingsFilePath() { return SettingsFolder() + kSettingsFile; }

std::string ReadRememberedPort() {
  PrefsOpen(SettingsFilePath());
  std::string port = PrefsReadString(kPortKey, "");
  PrefsClose();
  return port;
}

void LoadSettings() {
  const std::string port = ReadRememberedPort();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  PrefsCreate(SettingsFilePath());
  PrefsWriteString(kPortKey, GuiGetText(PortCombo));
  PrefsClose();
}
