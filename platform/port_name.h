#pragma once
// The grammar of port names: "COM" and a decimal number. The window's port
// list writes its names with PortNameOfNumber; ds18b20-read reads the name it
// is given, and the Linux device mapping the name it maps, with the other two.
#include <string>
#include <string_view>

// The name of port number ("COM" and the number's digits).
std::string PortNameOfNumber(int number);

// The name as PortNameOfNumber writes it ("COM" in capitals, the number's
// digits: no sign, no leading zero, at most INT32_MAX), with the letters of
// text in any case; "" when text is no port name.
std::string CanonicalPortName(std::string_view text);

// The number's digits in a name written as CanonicalPortName writes it; ""
// for any other text, a name in other case among them.
std::string_view PortNumberDigits(std::string_view name);
