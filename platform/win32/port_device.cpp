// Windows opens COMn by its name: no mapping, no device paths.
#include "platform/port_device.h"

bool IsDevicePath(std::string_view) { return false; }

std::string PortNamingProblem() { return {}; }

std::string StableSerialFolder() { return {}; }

bool StableSerialNames(std::vector<std::string>&) { return false; }
