#pragma once
// ds18b20-read from its arguments to its exit status.
#include <string>
#include <vector>

inline constexpr const char* kProgramName = "ds18b20-read";
inline constexpr int kExitUsage = 64;
// As sysexits.h's EX_IOERR: the output could not be written.
inline constexpr int kExitWriteFailed = 74;
// What a shell reports for a program ended by Ctrl+C (128 + SIGINT).
inline constexpr int kExitStopped = 130;

// Runs the whole program on the calling thread; the arguments come after the
// program's name. A RequestWorkerStop from another thread ends it within one
// byte exchange, with the port closed and every printed line whole.
int RunReader(const std::vector<std::string>& args);
