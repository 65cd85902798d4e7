#pragma once
// The steps ds18b20-read's transactions are made of, each a reset or one
// block of slots (link/slot_block.h), each refused while a port switch or the
// stop is pending. A failed step ends its transaction: nothing more goes on
// the wire until the next transaction's reset.
#include <cstdint>

#include "link/slot_block.h"
#include "measure/rom_code.h"
#include "measure/scratchpad.h"
#include "platform/serial.h"

enum class Step {
  Done,
  Failed,    // LastStatus says why
  CutShort,  // a switch or the stop is pending: LastStatus StatusOk
};

// The ROM command that picks the sensor: Match ROM with *code, or Skip ROM
// for the one sensor on the bus where code is null.
void AddAddress(SlotBlock& block, const RomCode* code);

// A reset; Failed with StatusNoSensor when nobody answers it.
Step ResetStep(PortId port);
Step ExchangeStep(SlotBlock& block, PortId port, EchoWait wait = EchoWait::AsTheyCome);
// A reset, then the address, Read Scratchpad and the nine bytes in one block.
Step ReadScratchpadStep(const RomCode* code, Scratchpad& read, PortId port);
// Sleeps ms unless a switch or the stop comes first.
Step WaitStep(std::int32_t ms);
