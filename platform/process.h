#pragma once
#include <optional>
#include <string>

// The full path of the running program file, "" when unknown.
std::string ProgramFilePath();
// False when the directory cannot be made the working directory.
bool SetWorkingDirectory(const std::string& directory);
// The folder that holds this user's Setting.ini, ending in a separator; ""
// stands for the working directory. nullopt when this user has none (no
// usable home folder): the port is then not remembered. The folder need not
// exist yet.
std::optional<std::string> SettingsFolder();
// This machine's host name, as the network knows it; "" when unknown.
std::string HostName();
