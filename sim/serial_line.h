#pragma once
// The client's side of the serial line: each byte it sends is played onto the
// bus and its echo goes back, at once or as late as a fault or the adapter's
// latency holds it.
#include <chrono>
#include <optional>

#include "sim/simulator.h"

namespace sim {

// Reads what the client sent and answers it; false when no client side
// exists at the moment.
bool OnClientInput(Simulator& s);
// Sends the delayed echoes that are due by now.
void SendDueEchoes(Simulator& s, Clock::time_point now);
// Ends a conversion whose time is up.
void FinishConversion(Simulator& s, Clock::time_point now);
// Until the next delayed echo or the end of a conversion; none when nothing is due.
std::optional<Clock::duration> TimeToNext(const Simulator& s, Clock::time_point now);

}  // namespace sim
