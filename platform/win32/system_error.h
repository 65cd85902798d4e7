#pragma once
// The system's words for a Win32 error code.
#include <windows.h>

#include <string>

// In English whatever the user's language, without the closing full stop.
std::string SystemErrorText(DWORD error);
