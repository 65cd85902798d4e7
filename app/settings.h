#pragma once
// Setting.ini and the window's port list.

// Selects the port remembered in Setting.ini in the port list.
void LoadSettings();
// Writes the port list's text to Setting.ini as its only line, making the
// file's folder when it is missing. With no port selected an existing
// Setting.ini is left as it is, so a remembered port that is missing or busy
// today is still there at the next start; only a missing one is written. The
// old file stays whole until the new one replaces it, and stays as it was
// when it cannot be replaced (read-only, folder not writable); nothing is
// reported.
void SaveSettings();
