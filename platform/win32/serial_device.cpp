#include "platform/serial_device.h"

#include <windows.h>

#include <map>
#include <mutex>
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

// What a read may wait: for every byte (the port as opened), or at most so
// many ms (DeviceReadWithin).
constexpr DWORD kReadWaitsForAll = MAXDWORD;

// The read time-out each port has now. A reader's blocks mostly ask for the
// same one over and over, so it is set only when it changes: each setting is
// a call into the driver.
struct ReadTimeouts {
  std::mutex lock;
  std::map<HANDLE, DWORD> byPort;  // a port missing here waits for every byte
};

ReadTimeouts& TheReadTimeouts() {
  static ReadTimeouts timeouts;
  return timeouts;
}

bool UseReadTimeout(HANDLE port, DWORD ms) {
  ReadTimeouts& t = TheReadTimeouts();
  const std::lock_guard guard(t.lock);
  const auto it = t.byPort.find(port);
  const DWORD now = it == t.byPort.end() ? kReadWaitsForAll : it->second;
  if (now == ms) return true;
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteExtraMs;
  // A read of what is there returns at once; a bounded one waits for its
  // bytes at most ms; all zero waits for every byte.
  if (ms == 0) timeouts.ReadIntervalTimeout = MAXDWORD;
  if (ms != kReadWaitsForAll) timeouts.ReadTotalTimeoutConstant = ms;
  if (!SetCommTimeouts(port, &timeouts)) return false;
  if (ms == kReadWaitsForAll) {
    t.byPort.erase(port);
  } else {
    t.byPort[port] = ms;
  }
  return true;
}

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

void DeviceClose(DeviceHandle device) {
  {
    ReadTimeouts& t = TheReadTimeouts();
    const std::lock_guard guard(t.lock);
    t.byPort.erase(ToHandle(device));
  }
  CloseHandle(ToHandle(device));
}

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
  // Only a port that a bounded read has changed pays for this call.
  if (!UseReadTimeout(ToHandle(device), kReadWaitsForAll)) return 0;
  DWORD moved = 0;
  if (!ReadFile(ToHandle(device), buffer, static_cast<DWORD>(count), &moved, nullptr)) return 0;
  return static_cast<int>(moved);
}

// The read time-out makes ReadFile itself the wait: the thread sleeps in the
// kernel until count bytes are there or the time is up.
int DeviceReadWithin(DeviceHandle device, void* buffer, int count, int timeoutMs) {
  const HANDLE port = ToHandle(device);
  if (!UseReadTimeout(port, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0))) return 0;
  DWORD moved = 0;
  if (!ReadFile(port, buffer, static_cast<DWORD>(count), &moved, nullptr)) return 0;
  return static_cast<int>(moved);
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
