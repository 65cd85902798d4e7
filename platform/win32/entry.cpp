// The Windows program's entry point. The command line is not read.
#include <windows.h>

#include <cstdlib>

#include "app/program.h"
#include "platform/standard_streams.h"

// The C++ runtime's default terminate handler names the exception's type and
// brings a 46 KB demangler into the self-contained program. The program
// throws nothing of its own, so ending at once serves as well.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  OpenClosedStandardStreams();
  return RunProgram();
}
