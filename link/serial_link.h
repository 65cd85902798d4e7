#pragma once
// The sensor port: opening it (as the current port when asked), its lines,
// baud rate and input.
#include <atomic>

#include "platform/serial.h"

// Stands for CurrentPort where an operation accepts it.
inline constexpr PortId UseCurrentPort = -10;

// The sensor port; -1 until the first successful open. Written where the port
// is opened (the window's user-interface thread, ds18b20-read's main thread),
// read at the start of each transaction.
extern std::atomic<PortId> CurrentPort;

inline constexpr int kLinkBaud = 115200;
inline constexpr int kResetBaud = 9600;

// Resolves UseCurrentPort to the value CurrentPort holds now.
PortId ResolvePort(PortId port);

// How every operation on the sensor port begins: LastStatus StatusOk and port
// resolved; false with StatusPortNotOpen when no port is open under it.
bool BeginOnPort(PortId& port);

// The driver queues the window asks for: its slots go one at a time.
inline constexpr int kSensorQueueBytes = 24;

// Opens name under a new PortId with DTR and RTS raised and returns that
// PortId; 0 on failure. Given UseCurrentPort, the new port also becomes
// CurrentPort; given any other value, CurrentPort stays as it was.
// queueBytes: the receive and transmit queues asked of the driver.
PortId OpenSensorPort(const char* name, PortId port, int queueBytes = kSensorQueueBytes);
// Drops DTR and RTS and closes the port; 1 when a port was closed.
int CloseSensorPort(PortId port);
// A program's last step on the ports: the sensor port closed as
// CloseSensorPort does, then any port still open closed with its lines as
// they are.
void ClosePortsAtExit();
// 1 on success; writes LastStatus only on a failure of an open port.
int SetBaudRate(PortId port, int baud);
// Throws away the bytes waiting now; never writes LastStatus.
void FlushInput(PortId port);
