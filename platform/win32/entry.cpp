// The Windows program's entry point. The command line is not read.
#include <windows.h>

#include "app/program.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  return RunProgram();
}
