#include "settings/settings.h"

#include <optional>

#include "app/main_window.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/process.h"

namespace {
constexpr const char* kSettingsFile = "Setting.ini";
constexpr const char* kPortKey = "Port";
}  // namespace

std::string SettingsFilePath() {
  const std::optional<std::string> folder = SettingsFolder();
  return folder ? *folder + kSettingsFile : std::string();
}

std::string ReadRememberedPort() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return std::string();
  PrefsOpen(path);
  std::string port = PrefsReadString(kPortKey, "");
  PrefsClose();
  return port;
}

void LoadSettings() {
  const std::string port = ReadRememberedPort();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  const std::optional<std::string> folder = SettingsFolder();
  if (!folder) return;
  // A user's configuration folder appears with the first save.
  if (!folder->empty()) FileMakeFolders(*folder);
  PrefsCreate(*folder + kSettingsFile);
  PrefsWriteString(kPortKey, GuiGetText(PortCombo));
  PrefsClose();
}
