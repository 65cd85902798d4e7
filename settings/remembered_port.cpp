// Reading the remembered port needs no window, so ds18b20-read links this
// file without the rest of the settings.
#include "platform/prefs.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace {
constexpr const char* kSettingsFile = "Setting.ini";
}  // namespace

std::string SettingsFilePath() { return SettingsFolder() + kSettingsFile; }

std::string ReadRememberedPort() {
  PrefsOpen(SettingsFilePath());
  std::string port = PrefsReadString(kSettingsPortKey, "");
  PrefsClose();
  return port;
}
