#include "app/settings.h"

#include <optional>
#include <string>

#include "base/controls.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/process.h"
#include "settings/remembered_port.h"

void LoadSettings() {
  const std::string port = ReadRememberedPort();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return;
  const std::string port = GuiGetText(PortCombo);
  // Nobody chose anything: the file keeps what it remembers (a port that is
  // unplugged or busy today, a file this program could not read).
  if (port.empty() && FileNameTaken(path)) return;
  // A user's configuration folder appears with the first save.
  const std::optional<std::string> folder = SettingsFolder();
  if (folder && !folder->empty()) FileMakeFolders(*folder);
  PrefsCreate(path);
  PrefsWriteString(kSettingsPortKey, port);
  PrefsClose();
}
