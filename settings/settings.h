#pragma once

// Selects the port remembered in Setting.ini in the port list.
void LoadSettings();
// Writes the port list's text to Setting.ini as its only line. The old file
// stays whole until the new one replaces it, and stays as it was when it
// cannot be replaced (read-only, folder not writable); nothing is reported.
void SaveSettings();
