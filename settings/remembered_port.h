#pragma once
// Where Setting.ini lives and the port it remembers; read by the window's
// settings and by ds18b20-read, which has no window.
#include <string>

inline constexpr const char* kSettingsFile = "Setting.ini";
inline constexpr const char* kSettingsPortKey = "Port";

// Where Setting.ini is read and written; "" when this user has no place for
// it, and the port is not remembered.
std::string SettingsFilePath();
// The port name kept in Setting.ini, "" when there is none.
std::string ReadRememberedPort();
