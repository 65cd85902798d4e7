#pragma once
// The grammar of port names: "COM" and a decimal number, as the window's port
// list writes them. The window, ds18b20-read and the Linux device mapping all
// read names through this one function.
#include <string>
#include <string_view>

// The name as the window writes it ("COM" in capitals, the number's digits:
// no sign, no leading zero, at most INT32_MAX), with the letters of text in
// any case; "" when text is no port name.
std::string CanonicalPortName(std::string_view text);
