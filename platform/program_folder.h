#pragma once
#include <string>

// A program path cut after its last "\" or "/", the separator kept, to be
// made the working directory; "" when there is none.
std::string PrefixToLastSeparator(const std::string& path);
// Makes the folder of the running program file the working directory, so
// that relative names, Setting.ini among them, name files beside the program.
// Nothing happens when the path is unknown or the change fails.
void EnterProgramFolder();
