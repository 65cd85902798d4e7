#include "platform/serial_device.h"

#include <windows.h>

#include <string>

#include "platform/win32/comm_settings.h"
#include "platform/win32/system_error.h"

namespace {

// "\\.\" reaches every COM number, COM0 and COM10 included.
constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr std::size_t kMaxNameLength = 59;

// No read time-out: a read returns once every requested byte is there. A
// write of n bytes gives up after 100 * n + 10 ms.
constexpr DWORD kWriteMsPerByte = 100;
constexpr DWORD kWriteExtraMs = 10;

HANDLE ToHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }

// A COM port that another program has open refuses with access denied, so
// that is the busy case here, not a missing right. Wine opens a port whose
// device is missing and then refuses its settings with "invalid function".
OpenFailure FailureOf(DWORD error, bool opened) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_BAD_UNIT:
    case ERROR_INVALID_FUNCTION:
      return OpenFailure::NoDevice;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION:
      return OpenFailure::Busy;
    default:
      // Opened, but it took no line settings.
      return opened ? OpenFailure::NotSerial : OpenFailure::Other;
  }
}

// Closes port when it is open; 0 for DeviceOpen to return.
DeviceHandle Refuse(HANDLE port, OpenProblem& why) {
  const DWORD error = GetLastError();
  why.failure = FailureOf(error, port != INVALID_HANDLE_VALUE);
  why.detail = SystemErrorText(error);
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  return 0;
}

}  // namespace

DeviceHandle DeviceOpen(const char* name, const LineSettings& settings, OpenProblem& why) {
  why.device = name;
  const std::string path = kDevicePrefix + std::string(name).substr(0, kMaxNameLength);
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return Refuse(port, why);
  if (settings.rxQueue > 0 && settings.txQueue > 0) {
    SetupComm(port, static_cast<DWORD>(settings.rxQueue), static_cast<DWORD>(settings.txQueue));
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return Refuse(port, why);
  ApplyLineSettings(dcb, settings);
  if (!SetCommState(port, &dcb)) return Refuse(port, why);
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteExtraMs;
  SetCommTimeouts(port, &timeouts);
  return reinterpret_cast<DeviceHandle>(port);
}

void DeviceClose(DeviceHandle device) { CloseHandle(ToHandle(device)); }

bool DeviceSetControlLine(DeviceHandle device, ControlLine line, bool raise) {
  DWORD function = 0;
  if (line == ControlLine::Dtr) {
    function = raise ? SETDTR : CLRDTR;
  } else {
    function = raise ? SETRTS : CLRRTS;
  }
  return EscapeCommFunction(ToHandle(device), function) != 0;
}

int DeviceInputCount(DeviceHandle device) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(ToHandle(device), &errors, &status)) return 0;
  return static_cast<int>(status.cbInQue);
}

// ClearCommError has no blocking form that leaves the read path as it is, so
// the caller's loop polls the input count back to back here.
void DeviceWaitInput(DeviceHandle, int) {}

int DeviceRead(DeviceHandle device, void* buffer, int count) {
  DWORD moved = 0;
  if (!ReadFile(ToHandle(device), buffer, static_cast<DWORD>(count), &moved, nullptr)) return 0;
  return static_cast<int>(moved);
}

// The read time-out makes ReadFile itself the wait: the thread sleeps in the
// kernel until count bytes are there or the time is up. The port's own
// time-outs (none for reads) are put back after, for every other read.
int DeviceReadWithin(DeviceHandle device, void* buffer, int count, int timeoutMs) {
  const HANDLE port = ToHandle(device);
  COMMTIMEOUTS kept{};
  if (!GetCommTimeouts(port, &kept)) return 0;
  COMMTIMEOUTS bounded = kept;
  bounded.ReadTotalTimeoutMultiplier = 0;
  if (timeoutMs > 0) {
    bounded.ReadIntervalTimeout = 0;
    bounded.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
  } else {
    // This combination returns at once with what is there.
    bounded.ReadIntervalTimeout = MAXDWORD;
    bounded.ReadTotalTimeoutConstant = 0;
  }
  if (!SetCommTimeouts(port, &bounded)) return 0;
  DWORD moved = 0;
  const BOOL read = ReadFile(port, buffer, static_cast<DWORD>(count), &moved, nullptr);
  SetCommTimeouts(port, &kept);
  return read ? static_cast<int>(moved) : 0;
}

int DeviceWrite(DeviceHandle device, const void* buffer, int count) {
  DWORD moved = 0;
  if (!WriteFile(ToHandle(device), buffer, static_cast<DWORD>(count), &moved, nullptr)) return 0;
  return static_cast<int>(moved);
}

bool DeviceChangeBaudRate(DeviceHandle device, int baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(ToHandle(device), &dcb)) return false;
  ApplyBaudChange(dcb, baud);
  return SetCommState(ToHandle(device), &dcb) != 0;
}
