#pragma once
#include <cstdint>

#include "measure/scratchpad.h"

// The measuring thread's body: read, check, show, pause, until asked to stop
// (RequestReadingStop).
void MeasurementWorker();

// One cycle's outcome shown in the status label and temperature field.
void ShowMeasurement(int result, const Scratchpad& buffer);
