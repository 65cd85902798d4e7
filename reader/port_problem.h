#pragma once
// Why a port could not be opened, in words a user can act on.
#include <string>
#include <vector>

#include "platform/serial.h"

// The English explanation that follows the window's "Не удалось открыть
// порт": the device the name stood for, where that is another name, and the
// cause, for example "COM0 is /dev/ttyUSB0: busy, another program holds it".
// Outside input in it is made printable.
std::string ExplainOpenFailure(const std::string& port, const OpenProblem& problem);

// What follows "no such device" for a path given as the port: what the
// system's folder of adapters by name holds (names, "is empty", "does not
// exist"); found is false when the folder is missing.
std::string StableNamesNote(const std::string& folder, bool found, const std::vector<std::string>& names);
