#pragma once
// The main window's geometry in client pixels, as app/main_window.cpp lays it
// out: the one copy the tests hold (the window tests of both toolkits and the
// Win32 probe include it). tests/qt/e2e_test.py reads its numbers as text, so
// each constant and each row stays on one line as written here.

struct ControlPlace {
  int id;
  int x, y, width, height;
};

inline constexpr int kLayoutClientWidth = 264;
inline constexpr int kLayoutClientHeight = 100;
inline constexpr ControlPlace kLayoutControls[] = {
    {0, 8, 12, 44, 16},     // PortLabel
    {1, 56, 8, 68, 22},     // PortCombo
    {2, 132, 12, 128, 28},  // StatusLabel
    {3, 56, 44, 140, 40},   // TemperatureField
};

// The row of control id; a zero place for a number the window does not have.
constexpr ControlPlace LayoutOf(int id) {
  for (const ControlPlace& place : kLayoutControls) {
    if (place.id == id) return place;
  }
  return {id, 0, 0, 0, 0};
}
