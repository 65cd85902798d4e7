#pragma once
// Standard output and standard error of a command-line program, in UTF-8,
// and the file it may write its output to instead.
#include <cstdint>
#include <string>

enum class WriteOutcome {
  Written,
  Gone,     // nobody reads any more: the pipe is broken
  Failed,   // the system refused (a full disk, a closed stream); detail says why
  Stopped,  // a stop request (see stop_watch.h) came while the stream took nothing
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Written;
  std::string detail;  // the system's words for Failed, in English
};

// Writes text whole, so that a line is never left half-written. A stream
// that takes nothing does not hold the program past a stop request. On a
// Windows console the characters are shown as they are, whatever the
// console's code page; files and pipes get UTF-8 with the system's line ends.
WriteResult ConsoleWriteOut(const std::string& text);
// As ConsoleWriteOut, but a file or a pipe gets the bytes unchanged, line
// ends included: for formats whose lines end in LF on every system.
WriteResult ConsoleWriteOutUnchanged(const std::string& text);
// False when the text could not be written.
bool ConsoleWriteError(const std::string& text);
// Whether standard output is a pipe that nobody reads any more, known without
// writing to it; false where that cannot be told.
bool ConsoleOutputGone();

// A file that output is appended to; 0 names none.
using OutputFile = std::intptr_t;

struct OutputFileOpening {
  OutputFile file = 0;    // 0: not opened
  bool empty = false;     // the file holds nothing yet
  bool noReader = false;  // a FIFO that no program reads yet
  std::string detail;     // why it was not opened, in the system's words
};

// Opens path for appending, making it when it is missing. Never waits: a FIFO
// that no program reads is not opened.
OutputFileOpening OutputFileOpen(const std::string& path);
// Whether path still names the file that file is open on: false once that was
// moved away or removed (and perhaps another made in its place); true when it
// cannot be told.
bool OutputFileStillAt(OutputFile file, const std::string& path);
// Whether file is a regular file that holds nothing: a new one, or one that
// a rotation truncated (logrotate's copytruncate).
bool OutputFileEmptied(OutputFile file);
// As ConsoleWriteOut; each call's text goes to the file's end in one piece.
WriteResult OutputFileWrite(OutputFile file, const std::string& text);
void OutputFileClose(OutputFile file);
