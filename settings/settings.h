#pragma once
#include <string>

inline constexpr const char* kSettingsFile = "Setting.ini";
inline constexpr const char* kSettingsPortKey = "Port";

// Where Setting.ini is read and written; "" when this user has no place for
// it, and the port is not remembered.
std::string SettingsFilePath();
// The port name kept in Setting.ini, "" when there is none.
std::string ReadRememberedPort();

// Selects the port remembered in Setting.ini in the port list.
void LoadSettings();
// Writes the port list's text to Setting.ini as its only line, making the
// file's folder when it is missing. The old file stays whole until the new
// one replaces it, and stays as it was when it cannot be replaced (read-only,
// folder not writable); nothing is reported.
void SaveSettings();
