#pragma once
// Standard output and standard error of a command-line program, in UTF-8.
#include <string>

// Writes text whole, so that a line is never left half-written; false when
// the stream takes no more. On a Windows console the characters are shown as
// they are, whatever the console's code page; files and pipes get UTF-8 with
// the system's line ends.
bool ConsoleWriteOut(const std::string& text);
bool ConsoleWriteError(const std::string& text);
// As ConsoleWriteOut, but a file or a pipe gets the bytes unchanged, line
// ends included: for formats whose lines end in LF on every system.
bool ConsoleWriteOutUnchanged(const std::string& text);
