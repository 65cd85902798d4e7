/*
 * Carries the port name between the window's port list and Setting.ini, one function for each
 * direction.
 */
#include "settings/settings.h"

#include <optional>

#include "app/controls.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/process.h"

void LoadSettings() {
  const std::string port = ReadRememberedPort();
  if (!port.empty()) GuiListSelectText(PortCombo, port);
}

void SaveSettings() {
  const std::optional<std::string> folder = SettingsFolder();
  if (!folder) return;
  // A user's configuration folder appears with the first save.
  if (!folder->empty()) FileMakeFolders(*folder);
  // The file name is joined on directly, so a folder that is not empty must end in its separator.
  PrefsCreate(*folder + kSettingsFile);
  PrefsWriteString(kSettingsPortKey, GuiGetText(PortCombo));
  PrefsClose();
}
