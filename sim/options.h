#pragma once
// The simulator's command line.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/line_noise.h"
#include "sim/sensor_bus.h"

namespace sim {

// --model CODE=WHAT.
struct ModelOption {
  RomCode rom{};
  ModelSetting model;
};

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
  std::vector<ModelOption> models;  // --model, in the order given
  double noisePercent = 0.0;        // --noise
  std::uint64_t seed = kDefaultNoiseSeed;  // --seed
};

// The sensors on the bus at the start: those given, N generated ones, or the
// one sensor.
std::vector<SensorSetup> StartingSensors(const Options& options);

// The bus the simulator starts with: its sensors, their temperatures and
// models; false with the reason in error (a model or a temperature a part
// cannot have, a model for a code not on the bus).
bool BuildStartingBus(const Options& options, SensorBus& bus, std::string& error);

// False with the reason in error; the starting bus is checked too.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// What --help shows.
const char* UsageText();
// What --version shows: the version and the copyright line.
std::string VersionText();

}  // namespace sim
