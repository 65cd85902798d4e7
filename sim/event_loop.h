#pragma once
// The simulator's one thread: it waits for the client's bytes, control lines,
// the clients' opens and closes, signals and whatever falls due, and handles each.
#include "sim/options.h"

namespace sim {

// Runs the simulator until quit or a signal; the exit status.
int Run(const Options& options);

}  // namespace sim
