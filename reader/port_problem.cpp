#include "reader/port_problem.h"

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
    case OpenFailure::None:
    case OpenFailure::Other:
      break;
  }
  return problem.detail.empty() ? "the system gave no reason" : problem.detail;
}

}  // namespace

std::string ExplainOpenFailure(const std::string& port, const OpenProblem& problem) {
  const std::string name = PrintableText(port);
  if (problem.device.empty()) return name + " stands for no device here";
  const std::string device = PrintableText(problem.device);
  // Windows opens the name itself; there is nothing more to say of it.
  if (device == name) return Cause(problem);
  return name + " is " + device + ": " + Cause(problem);
}
