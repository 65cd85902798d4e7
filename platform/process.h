#pragma once
#include <string>

// The full path of the running program file, "" when unknown.
std::string ProgramFilePath();
// False when the directory cannot be made the working directory.
bool SetWorkingDirectory(const std::string& directory);
// The folder that holds this user's Setting.ini, ending in a separator; ""
// stands for the working directory.
std::string SettingsFolder();
