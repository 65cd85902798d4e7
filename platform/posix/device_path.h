#pragma once
// Which device a port name such as "COM3" stands for on this system.
#include <string>
#include <string_view>

// The device of "COM" followed by a decimal number (no sign, no leading zero,
// at most INT32_MAX): the pattern with its one "%d" replaced by the number's
// digits as plain text. Empty when the name is of any other form or the
// pattern does not hold exactly one "%d".
std::string DevicePathFor(std::string_view name, std::string_view pattern);

// DS18B20_COM_PATTERN when it is set and not empty, else "/dev/ttyUSB%d".
std::string PortPattern();
