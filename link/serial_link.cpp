#include "link/serial_link.h"

#include <vector>

#include "base/status.h"

std::atomic<PortId> CurrentPort{-1};

PortId ResolvePort(PortId port) { return port == UseCurrentPort ? CurrentPort.load() : port; }

bool BeginOnPort(PortId& port) {
  LastStatus = StatusOk;
  port = ResolvePort(port);
  if (SerialIsOpen(port)) return true;
  LastStatus = StatusPortNotOpen;
  return false;
}

PortId OpenSensorPort(const char* name, PortId port, int queueBytes) {
  const LineSettings settings{.baud = kLinkBaud,
                              .parity = kParityNone,
                              .dataBits = kFrameDataBits,
                              .stopBits = kFrameStopBits,
                              .handshake = kHandshakeRtsEnable,
                              .rxQueue = queueBytes,
                              .txQueue = queueBytes};
  const PortId opened = SerialOpen(AnyPort, name, settings);
  if (opened == 0) {
    LastStatus = StatusPortNotOpen;
    return 0;
  }
  if (port == UseCurrentPort) CurrentPort = opened;
  SerialSetControlLine(opened, ControlLine::Dtr, true);
  SerialSetControlLine(opened, ControlLine::Rts, true);
  LastStatus = StatusOk;
  return opened;
}

int CloseSensorPort(PortId port) {
  if (!BeginOnPort(port)) return 0;
  SerialSetControlLine(port, ControlLine::Dtr, false);
  SerialSetControlLine(port, ControlLine::Rts, false);
  SerialClose(port);
  return 1;
}

void ClosePortsAtExit() {
  CloseSensorPort(UseCurrentPort);
  SerialClose(-1);
}

int SetBaudRate(PortId port, int baud) {
  if (!SerialIsOpen(port)) return 0;
  if (!SerialChangeBaudRate(SerialHandle(port), baud)) {
    LastStatus = StatusBaudError;
    return 0;
  }
  return 1;
}

void FlushInput(PortId port) {
  const int waiting = SerialInputCount(port);
  if (waiting <= 0) return;
  std::vector<unsigned char> scratch(static_cast<std::size_t>(waiting));
  SerialRead(port, scratch.data(), waiting);
}
