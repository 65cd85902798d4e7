#pragma once
// The main window.
#include "base/controls.h"

inline constexpr int kClientWidth = 264;
inline constexpr int kClientHeight = 100;

// "Arial", 22 pt, bold; made once at start-up, before the window. -1 when it
// could not be made: the field then keeps the default font.
extern int TemperatureFont;
void CreateTemperatureFont();

// Opens the window hidden, centred on the primary screen, then its controls
// 0 to 3, then the field's colours and font.
bool CreateMainWindow(int clientWidth, int clientHeight);
