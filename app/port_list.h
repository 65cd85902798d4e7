#pragma once
#include "platform/serial.h"

// The serial-facility number used only to try each port while the list is filled.
inline constexpr PortId ProbePort = 2;

// Fills the port list with those of COM0 to COM10 that open now; no selection.
void FillPortList();
// Closes the sensor port and opens the one chosen in the list as CurrentPort.
void OnPortSelected();
