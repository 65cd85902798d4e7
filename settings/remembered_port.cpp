// Reading the remembered port needs no window, so ds18b20-read links this
// file without the rest of the settings.
#include <optional>

#include "platform/prefs.h"
#include "platform/process.h"
#include "settings/remembered_port.h"

std::string SettingsFilePath() {
  const std::optional<std::string> folder = SettingsFolder();
  return folder ? *folder + kSettingsFile : std::string();
}

std::string ReadRememberedPort() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return std::string();
  PrefsOpen(path);
  std::string port = PrefsReadString(kSettingsPortKey, "");
  PrefsClose();
  return port;
}
