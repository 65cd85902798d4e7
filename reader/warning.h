#pragma once
// The reader's lines on standard error, each begun with the program's name.
#include <string>

inline constexpr const char* kProgramName = "ds18b20-read";

// "ds18b20-read: text" and a line end on standard error; text is the caller's
// to make printable.
void Warn(const std::string& text);
// "ds18b20-read: PORT: text", the port's name made printable.
void WarnAboutPort(const std::string& port, const std::string& text);
