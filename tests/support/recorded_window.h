#pragma once
// The main window as the program makes it (CreateMainWindow), over a fresh GUI
// recorder: its four controls with their first texts, and ports appended to
// the list in order, none selected. A test binds the list's handler itself.
#include <string>
#include <vector>

void MakeRecordedWindow(const std::vector<std::string>& ports = {});
