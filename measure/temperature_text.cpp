#include "measure/temperature_text.h"

#include <cstdlib>

std::string FormatTemperature(std::int16_t raw) {
  // raw / 16 degrees is raw * 5 / 8 tenths. Whole-number arithmetic keeps the
  // text free of the locale and the formatter; exact halves (.25 and .75 of a
  // degree) go to the even tenth.
  const int eighthsOfTenths = std::abs(raw * 5);
  int tenths = eighthsOfTenths / 8;
  const int rest = eighthsOfTenths % 8;
  if (rest > 4 || (rest == 4 && tenths % 2 == 1)) ++tenths;
  // Every raw value but 0 is at least 0.1 degrees away from zero, so no "-0.0".
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  text += " °C";
  return text;
}
