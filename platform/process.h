#pragma once
#include <string>

// The full path of the running program file, "" when unknown.
std::string ProgramFilePath();
// False when the directory cannot be made the working directory.
bool SetWorkingDirectory(const std::string& directory);
