#pragma once
// ds18b20-read's conversion: every sensor converts at once, and the wait ends
// when the sensors say they are done, within the datasheet's bound for their
// resolution; optionally the resolution is written first.
#include <cstdint>

#include "measure/block_steps.h"
#include "measure/family.h"
#include "measure/rom_code.h"
#include "platform/serial.h"


struct ConversionPlan {
  int resolutionBits = 0;  // 9 to 12 to write the sensors' configuration; 0 leaves it
  bool save = false;       // also copies the configuration to the EEPROM
};

// The datasheet's longest conversion (tCONV) at a resolution of 9 to 12 bits:
// 93.75, 187.5, 375 and 750 ms, rounded up.
std::int32_t ConversionBoundMs(int resolutionBits);

// Writes the resolution of plan to the sensor (code null: the one sensor by
// Skip ROM), keeping its TH and TL, and only where the configuration differs;
// with save, it compares with the EEPROM (recalled first) and copies there.
// A sensor whose scratchpad fails its CRC is left alone: its reading says so.
Step WriteResolution(const RomCode* code, const ConversionPlan& plan, PortId port);

// Reset, Skip ROM and Convert T for every sensor at once, then the wait: read
// slots, at the bound of each lower resolution and in the last quarter of the
// plan's (12 bits when it has none), until every sensor answers 1, at most
// ConversionBoundMs of the plan's resolution; the whole bound and its margin
// when a sensor draws its power from the bus (Read Power Supply), which
// cannot answer the slots while it converts.
Step ConvertAndWait(const ConversionPlan& plan, PortId port);
