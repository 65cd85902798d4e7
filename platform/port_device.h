#pragma once
// Port names against this system's devices, for ds18b20-read's options and
// for telling the user, before anything opens, why no name can be mapped.
// Linux also opens each name's device through its own mapping
// (platform/posix/device_path.h); Windows opens COMn by its name.
#include <string>
#include <string_view>
#include <vector>

// Whether text names a device directly rather than as COMn: on Linux a path
// ("/dev/ttyUSB0", "/dev/serial/by-id/..."); never on Windows.
bool IsDevicePath(std::string_view text);

// Why no COMn can be mapped to a device, as one English sentence with the
// outside input in it made printable; "" when names map (always on Windows).
std::string PortNamingProblem();

// Where the system names each USB serial adapter by its make and serial
// number, so that a path that opens nothing can be followed by what is
// there; "" on Windows.
std::string StableSerialFolder();
// That folder's entries, sorted; false when it is missing or unreadable.
bool StableSerialNames(std::vector<std::string>& names);
