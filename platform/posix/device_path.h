#pragma once
// The Linux mapping of port names such as "COM3" to device files.
#include <string>
#include <string_view>

inline constexpr const char* kPatternVariable = "DS18B20_COM_PATTERN";

// Whether pattern can map names: it holds exactly one "%d" and no other "%".
bool IsUsablePattern(std::string_view pattern);

// The device of a port name as CanonicalPortName writes it: the pattern with
// its one "%d" replaced by the number's digits as plain text. Empty when the
// name is of any other form or the pattern is not usable.
std::string DevicePathFor(std::string_view name, std::string_view pattern);

// Without a pattern: folder's ttyUSBn (a USB serial adapter), or ttyACMn (a
// CDC-ACM one) when that exists and ttyUSBn does not. folder ends in "/".
std::string DefaultDevicePathFor(std::string_view name, const std::string& folder);

// DS18B20_COM_PATTERN; "" when it is unset or empty.
std::string PortPattern();

// The device file opened for a port name: a device path itself, or COMn (as
// CanonicalPortName writes it) through the pattern or, without one, the
// default mapping. "" when the name stands for no device.
std::string PortDevice(std::string_view name);
