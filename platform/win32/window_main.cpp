// The Windows program's WinMain. The command line is not read.
#include <windows.h>

#include "app/program.h"
#include "platform/standard_streams.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  OpenClosedStandardStreams();
  return RunProgram();
}
