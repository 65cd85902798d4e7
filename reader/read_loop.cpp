#include "reader/read_loop.h"

#include <chrono>
#include <cstdint>

#include "app/status.h"
#include "link/port_lock.h"
#include "link/serial_link.h"
#include "measure/reading.h"
#include "measure/scratchpad.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "reader/bus_modes.h"
#include "reader/options.h"
#include "reader/report.h"
#include "settings/remembered_port.h"

namespace {

constexpr const char* kProgramName = "ds18b20-read";
constexpr std::int32_t kMsPerSecond = 1000;

int UsageError(const std::string& error) {
  ConsoleWriteError(std::string(kProgramName) + ": " + error + " (see --help)\n");
  return kExitUsage;
}

// The port named on the command line, else the window's; "" after a usage error.
std::string ChoosePort(const ReaderOptions& options) {
  if (!options.port.empty()) return options.port;
  const std::string remembered = ReadRememberedPort();
  if (remembered.empty()) {
    const std::string file = SettingsFilePath();
    UsageError(file.empty() ? "no port given, and without a usable home folder none is remembered"
                            : "no port given, and none remembered in " + file);
    return {};
  }
  const std::string port = CanonicalPortName(remembered);
  if (port.empty()) {
    UsageError("the port '" + remembered + "' remembered in " + SettingsFilePath() +
               " is no port name");
  }
  return port;
}

// hint: what the error line adds to the report's message. A list has lines
// for devices only.
void Tell(const ReaderOptions& options, std::int64_t seconds, const std::string& port,
          const Reading& reading, const ReadingReport& report, const std::string& hint = "") {
  if (options.bus != BusMode::List) {
    ConsoleWriteOut(
        ReadingLine(options.format, seconds, port, reading, report, NoSensorField(options)));
  }
  if (!report.message.empty()) {
    ConsoleWriteError(std::string(kProgramName) + ": " + port + ": " + report.message + hint + "\n");
  }
}

// Waits until periodMs after start, unless the stop comes first.
void WaitForNextReading(std::int32_t start, std::int32_t periodMs) {
  const std::int32_t left = periodMs - ElapsedMs(start, ClockMs());
  if (left > 0) SleepUnlessInterrupted(left);
}

// One reading of the one sensor, as the window makes it; the exit status of a
// single reading.
int ReadPlainRound(const ReaderOptions& options, const std::string& port) {
  const std::int64_t seconds = NowSeconds();
  Scratchpad buffer{};
  const int result = ReadScratchpad(buffer, UseCurrentPort);
  if (WorkerStopRequested()) return kExitStopped;
  const Reading reading = JudgeReading(result, buffer);
  const ReadingReport report = ReportFor(reading);
  Tell(options, seconds, port, reading, report, CrowdedBusHint(report));
  return report.exitCode;
}

int ReadRounds(const ReaderOptions& options, const std::string& port) {
  const bool single = options.everySeconds == 0 && options.count <= 1;
  int exitCode = single ? kExitStopped : 0;
  for (std::int32_t made = 0; !WorkerStopRequested();) {
    const std::int32_t start = ClockMs();
    const int status = options.bus == BusMode::Plain ? ReadPlainRound(options, port)
                                                     : ReadBusRound(options, port);
    if (WorkerStopRequested()) break;
    if (single) exitCode = status;
    if (single || (options.count > 0 && ++made >= options.count)) break;
    WaitForNextReading(start, options.everySeconds * kMsPerSecond);
  }
  return exitCode;
}

}  // namespace

int RunReader(const std::vector<std::string>& args) {
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.ok) return UsageError(parsed.error);
  const ReaderOptions& options = parsed.options;
  if (options.help) {
    ConsoleWriteOut(UsageText());
    return 0;
  }
  const std::string port = ChoosePort(options);
  if (port.empty()) return kExitUsage;

  if (options.format == OutputFormat::Csv) ConsoleWriteOut(CsvHeaderFor(options));
  if (OpenSensorPort(port.c_str(), UseCurrentPort) == 0) {
    Tell(options, NowSeconds(), port, Reading{ReadingKind::Failed, 0, StatusPortNotOpen},
         PortReport());
    return PortReport().exitCode;
  }
  const int exitCode = options.bus == BusMode::List ? ListDevices(options.format, port)
                                                    : ReadRounds(options, port);
  CloseSensorPort(UseCurrentPort);
  SerialClose(-1);
  return exitCode;
}
