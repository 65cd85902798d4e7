#pragma once
// What a shell reports for a program that a signal ended: 128 plus the
// signal's number. ds18b20-read ends a stop with it on every system, so a
// script reads the same status on Windows as on Linux.

inline constexpr int kShellSignalBase = 128;

constexpr int ShellStatusOfSignal(int signal) { return kShellSignalBase + signal; }

// The signals whose statuses ds18b20-read names. SIGINT is 2 on every
// system the program builds for, SIGHUP 1 and SIGPIPE 13 on every Unix;
// Windows has neither, so their numbers are written here rather than taken
// from <signal.h>.
inline constexpr int kSignalHangUp = 1;       // SIGHUP
inline constexpr int kSignalInterrupt = 2;    // SIGINT, Ctrl+C
inline constexpr int kSignalBrokenPipe = 13;  // SIGPIPE
