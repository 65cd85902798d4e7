#pragma once
#include <string>

// Start-up, the event loop and shutdown; the platform's entry point calls it
// and ends the process with its result, which is always 0.
int RunProgram();

// A program path cut after its last "\" or "/", the separator kept, to be
// made the working directory; "" when there is none.
std::string PrefixToLastSeparator(const std::string& path);
