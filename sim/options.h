#pragma once
// The simulator's command line.
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/sensor_bus.h"

namespace sim {

struct Options {
  std::string link;
  std::string control;
  std::string trace;
  double celsius = 25.0;
  FaultSetting fault;
  int latencyMs = 0;
  bool parasite = false;  // --parasite
  bool help = false;
  bool version = false;
  std::vector<SensorSetup> sensors;  // --sensor, in the order given
  int generated = -1;               // --sensors N; -1: not given
};

// The sensors on the bus at the start: those given, N generated ones, or the
// one sensor.
std::vector<SensorSetup> StartingSensors(const Options& options);

// False with the reason in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// What --help shows.
const char* UsageText();
// What --version shows: the version and the copyright line.
std::string VersionText();

}  // namespace sim
