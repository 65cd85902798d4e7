// Windows opens COMn by its name: no mapping, no device paths.
#include "platform/port_device.h"

#include "platform/port_name.h"

bool IsDevicePath(std::string_view) { return false; }

std::string PortDevice(std::string_view name) {
  return CanonicalPortName(name) == name ? std::string(name) : std::string();
}

std::string PortNamingProblem() { return {}; }
