#pragma once
// Reads several DS18B20 on one bus in one conversion: every sensor converts
// at once, then each is read by its ROM code.
#include <vector>

#include "measure/reading.h"
#include "measure/rom_code.h"
#include "platform/serial.h"

// One Reading for each code, in the same order, judged as the window judges
// its one sensor. A code that nobody answers (nine bytes of an idle bus) reads
// as Failed with StatusNoSensor. One transaction under the port lock; after a
// switch or the stop every reading not yet made is CutShort.
std::vector<Reading> ReadSensors(const std::vector<RomCode>& codes, PortId port);
