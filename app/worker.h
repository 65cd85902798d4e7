#pragma once
#include <cstdint>

#include "measure/scratchpad.h"

// The measuring thread's body: read, check, show, pause, until asked to stop
// (RequestReadingStop).
void MeasurementWorker();

// One cycle's outcome shown in the status label and temperature field.
void ShowMeasurement(int result, const Scratchpad& buffer);

// Called by the user-interface thread inside its SwitchLock at every switch of
// port, so that the worker drops a reading its transaction took from the old
// port and keeps no number of it in the temperature field.
void NotePortSwitch();
