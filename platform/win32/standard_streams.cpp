#include "platform/standard_streams.h"

#include <windows.h>

namespace {

bool IsClosed(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

ClosedStreams OpenClosedStandardStreams() {
  ClosedStreams closed;
  closed.input = IsClosed(STD_INPUT_HANDLE);
  closed.output = IsClosed(STD_OUTPUT_HANDLE);
  closed.error = IsClosed(STD_ERROR_HANDLE);
  return closed;
}
