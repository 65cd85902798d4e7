#include "reader/port_problem.h"

#include "platform/port_device.h"
#include "platform/printable_text.h"

namespace {

std::string Cause(const OpenProblem& problem) {
  switch (problem.failure) {
    case OpenFailure::NoDevice:
      return "no such device";
    case OpenFailure::Busy:
      return "busy, another program holds it";
    // Windows reports a held port as busy; this is how Linux grants ports.
    case OpenFailure::Forbidden:
      return "permission denied; serial ports belong to the dialout group: "
             "sudo usermod -aG dialout $USER, then log in again";
    case OpenFailure::NotSerial:
      return "not a serial port";
    case OpenFailure::Socket:
      return "a socket, not a serial port";
    case OpenFailure::None:
    case OpenFailure::Other:
      break;
  }
  return problem.detail.empty() ? "the system gave no reason" : problem.detail;
}

// A path that opens nothing is most often an adapter's name mistyped or an
// adapter unplugged: the names there now tell which.
std::string NoDeviceAtPath() {
  std::vector<std::string> names;
  const bool found = StableSerialNames(names);
  return "no such device; " + StableNamesNote(StableSerialFolder(), found, names);
}

}  // namespace

std::string StableNamesNote(const std::string& folder, bool found, const std::vector<std::string>& names) {
  const std::string where = PrintableText(folder);
  if (!found) return where + " does not exist (no USB serial adapter is named there)";
  if (names.empty()) return where + " is empty";
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + PrintableText(name);
  return where + " holds " + listed;
}

std::string ExplainOpenFailure(const std::string& port, const OpenProblem& problem) {
  const std::string name = PrintableText(port);
  if (problem.device.empty()) return name + " stands for no device here";
  const std::string device = PrintableText(problem.device);
  if (problem.failure == OpenFailure::NoDevice && IsDevicePath(port)) return NoDeviceAtPath();
  // Windows opens the name itself; there is nothing more to say of it.
  if (device == name) return Cause(problem);
  return name + " is " + device + ": " + Cause(problem);
}
