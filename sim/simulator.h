#pragma once
// The simulator's state: the adapter on its pseudo-terminal, the sensors on
// its bus, the faults, noise and latency in force, and echoes on their way.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/line_noise.h"
#include "sim/thermometer.h"
#include "sim/sensor_bus.h"
#include "sim/pseudo_terminal.h"
#include "sim/trace.h"

namespace sim {

struct DelayedEcho {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
};

struct Simulator {
  std::string link;
  PseudoTerminal pty;               // master -1 while unplugged
  SensorBus bus;
  double celsius = 25.0;             // what a sensor added without a temperature measures
  FaultSetting fault;
  int latencyMs = 0;                // the adapter's, added to every echo
  Trace trace;
  std::deque<DelayedEcho> delayed;  // in order of due time
  Clock::time_point lineFree{};     // when the last byte sent has left the wire
  int dropIn = 0;                   // the echo of the byte this many bytes on is lost; 0: none
  LineNoise noise;                  // garbles a share of the echoes
  int answersLost = 0;              // answers standard output had no room for
  int clientOpens = 0;              // opens of the port by clients, not yet closed
  int watch = -1;                   // inotify: the clients' opens and closes
  int watchedPort = -1;             // the watch on the present slave side
  bool quit = false;
  std::vector<std::string> madeFolders;  // on the way to the link and FIFO
};

}  // namespace sim
