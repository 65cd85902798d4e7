#pragma once
// ds18b20-read's reads: several DS18B20 on one bus in one conversion, every
// sensor converting at once and each read by its ROM code, or the one sensor
// by Skip ROM. Each step is one block of slots (measure/block_steps.h).
#include <vector>

#include "measure/conversion.h"
#include "measure/reading.h"
#include "measure/rom_code.h"
#include "platform/serial.h"

// One Reading for each code, in the same order, judged as the window judges
// its one sensor. A code that nobody answers (nine bytes of an idle bus) reads
// as Failed with StatusNoSensor. One transaction under the port lock; after a
// switch or the stop every reading not yet made is CutShort. A failed step
// ends its part: a failed conversion fails every reading with its status, a
// sensor's failed read that reading alone (the next begins with a reset).
std::vector<Reading> ReadSensors(const std::vector<RomCode>& codes, PortId port,
                                 const ConversionPlan& plan = {});

// The window's transaction for the one sensor (Skip ROM), in blocks and with
// the conversion polled: as ReadScratchpad, 1 with the nine bytes in buffer,
// or 0 with LastStatus saying why (StatusOk when cut short).
int ReadSensorBySkipRom(Scratchpad& buffer, PortId port, const ConversionPlan& plan = {});
