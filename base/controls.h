#pragma once
// The numbers of the main window's controls. A header of its own because the
// worker and the settings address the controls, while the window's making is
// the application shell's alone.

enum ControlId : int {
  PortLabel = 0,
  PortCombo = 1,
  StatusLabel = 2,
  TemperatureField = 3,
};
