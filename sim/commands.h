#pragma once
// Carries out the control commands that come as lines.
#include <string>

#include "sim/line_channel.h"
#include "sim/simulator.h"

namespace sim {

// Answers on standard output with "ok COMMAND" or "error REASON"; a blank
// line is passed over.
void OnCommandLine(Simulator& s, const ControlLine& line);

}  // namespace sim
