#pragma once
#include <cstdint>
#include <string>

// A raw count of 1/16 degC as shown: nearest tenth, a point whatever the locale, " °C".
std::string FormatTemperature(std::int16_t raw);
