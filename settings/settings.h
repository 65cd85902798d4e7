#pragma once

// Selects the port remembered in Setting.ini in the port list.
void LoadSettings();
// Writes the port list's text to Setting.ini.
void SaveSettings();
