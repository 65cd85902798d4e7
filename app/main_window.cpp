#include "app/main_window.h"

#include "platform/gui.h"

int TemperatureFont = -1;

namespace {
constexpr const char* kTitle = "DS18B20 - термометр";
constexpr Rgb kTemperatureText{0, 85, 170};
constexpr Rgb kTemperatureBackground{249, 249, 249};
constexpr int kTemperaturePoints = 22;
}  // namespace

void CreateTemperatureFont() { TemperatureFont = GuiCreateFont("Arial", kTemperaturePoints, true); }

bool CreateMainWindow(int clientWidth, int clientHeight) {
  if (!GuiCreateWindow(kTitle, clientWidth, clientHeight)) return false;
  GuiCreateLabel(PortLabel, 8, 12, 44, 16, "Порт:");
  GuiCreateDropDown(PortCombo, 56, 8, 68, 22);
  GuiCreateLabel(StatusLabel, 132, 12, 128, 28, "Порт не выбран");
  GuiCreateReadOnlyField(TemperatureField, 56, 44, 140, 40, "");
  GuiSetTextColor(TemperatureField, kTemperatureText);
  GuiSetBackgroundColor(TemperatureField, kTemperatureBackground);
  GuiSetFont(TemperatureField, TemperatureFont);
  return true;
}
