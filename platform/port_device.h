#pragma once
// Which device a port name stands for on this system, for opening it and for
// telling the user which device that was.
#include <string>
#include <string_view>

// Whether text names a device directly rather than as COMn: on Linux a path
// ("/dev/ttyUSB0", "/dev/serial/by-id/..."); never on Windows.
bool IsDevicePath(std::string_view text);

// The device behind a port name (COMn as CanonicalPortName writes it, or a
// device path): on Linux the file opened; on Windows the name itself. "" when
// the name stands for no device here.
std::string PortDevice(std::string_view name);

// Why no COMn can be mapped to a device, as one English sentence with the
// outside input in it made printable; "" when names map (always on Windows).
std::string PortNamingProblem();
