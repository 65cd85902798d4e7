#pragma once
// One round of readings, as every outlet tells it.
#include <cstdint>
#include <string>
#include <vector>

#include "measure/reading.h"
#include "reader/report.h"

// One sensor's reading in a round.
struct SensorReading {
  std::string sensor;  // its ROM code as text; "" where none is known
  std::string name;    // the user's name for it (--name, --names); "" for none
  Reading reading;
  ReadingReport report;
};

struct Round {
  std::int64_t seconds = 0;  // when it began, since 1970 UTC
  std::string port;          // as the user gave it
  bool bus = false;          // --all or --sensor: the lines name their sensors
  std::vector<SensorReading> readings;
};
