#pragma once
#include <string>

// Start-up, the event loop and shutdown; the platform's entry point calls it
// and ends the process with its result, which is always 0.
int RunProgram();

// The folder part of a program path: everything up to and including the last
// "\" or "/"; "" when there is none.
std::string FolderOf(const std::string& path);
