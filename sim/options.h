#pragma once
// The simulator's command line.
#include <string>

#include "sim/control.h"

namespace sim {

struct Options {
  std::string link;
  std::string control;
  std::string trace;
  double celsius = 25.0;
  FaultSetting fault;
  int latencyMs = 0;
  bool help = false;
};

// False with the reason in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// What --help shows.
const char* UsageText();

}  // namespace sim
