#pragma once
// Search ROM: finds the ROM code of every device on the bus.
#include <cstdint>
#include <vector>

#include "base/bus_limits.h"
#include "measure/rom_code.h"
#include "measure/transaction.h"

// One pass finds one device: the search gives up after as many passes as a
// bus holds devices (base/bus_limits.h) instead of running for ever.
inline constexpr int kMaxSearchPasses = kMaxBusDevices;

// What a search found besides its codes.
enum class SearchNote {
  None,
  DeviceLeft,  // Done, but nobody answered a bit after devices were found: codes is partial
  NoEnd,       // Failed: kMaxSearchPasses passes and still a branch left, more devices
  Shorted,     // Failed: the line held low through a reset and a bit's two read slots
  Spoiled,     // Failed: devices answer each reset, but no pass reads a bit (noise)
};

struct SearchResult {
  // Done: every branch taken (codes holds each device found, DeviceLeft aside);
  // Failed with StatusNoSensor: no presence.
  Outcome outcome;
  SearchNote note = SearchNote::None;
  std::vector<RomCode> codes;  // in the order the search found them
  int rejected = 0;            // codes read whose CRC failed thrice: no device
  int retries = 0;             // passes made again after noise
};

// One transaction under the port lock, a reset and Search ROM a pass. A pass sends the branches the
// pass before fixed, up to its last discrepancy, without waiting for their
// reads (one block, or more where one does not hold them all), then checks
// those reads; every later position is one round trip: the branch taken at
// one position and the two read slots of the next in one block. A shorted
// bus ends the search at its first position.
SearchResult SearchRom(PortId port);
