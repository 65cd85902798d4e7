#pragma once
// ds18b20-read from its arguments to its exit status.
#include <string>
#include <vector>

#include "platform/standard_streams.h"

// Runs the whole program on the calling thread; the arguments come after the
// program's name, and closed tells which standard streams were found closed.
// A RequestReadingStop from another thread ends it once the block of slots
// on the line has had its echoes (link/slot_block.h: at most the block's
// deadline, 100 ms plus its time on the wire), at once in a conversion's wait,
// or within a moment while output waits, with the port closed and every
// written line whole.
int RunReader(const std::vector<std::string>& args, const ClosedStreams& closed);
