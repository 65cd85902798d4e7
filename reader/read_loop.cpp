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
#include "reader/options.h"
#include "reader/prometheus.h"
#include "reader/report.h"
#include "settings/settings.h"

namespace {

constexpr const char* kProgramName = "ds18b20-read";
constexpr std::int32_t kMsPerSecond = 1000;

int UsageError(const std::string& error) {
  ConsoleWriteError(std::string(kProgramName) + ": " + error + " (see --help)\n");
  return kExitUsage;
}

std::int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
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

// Where each reading goes; one for the whole run.
struct Outputs {
  const ReaderOptions& options;
  PrometheusOutput prometheus;
};

// False, with the reason told, when the output could not be written.
bool Tell(Outputs& out, std::int64_t seconds, const std::string& port, const Reading& reading,
          const ReadingReport& report) {
  const OutputFormat format = out.options.format;
  if (!report.message.empty()) {
    ConsoleWriteError(std::string(kProgramName) + ": " + port + ": " + report.message + "\n");
  }
  if (format != OutputFormat::Prometheus) {
    ConsoleWriteOut(ReadingLine(format, seconds, port, reading, report));
    return true;
  }
  if (out.prometheus.Tell(seconds, port, reading, report)) return true;
  ConsoleWriteError(std::string(kProgramName) + ": cannot write " +
                    (out.options.output.empty() ? "standard output" : out.options.output) + "\n");
  return false;
}

// Waits until periodMs after start, unless the stop comes first.
void WaitForNextReading(std::int32_t start, std::int32_t periodMs) {
  const std::int32_t left = periodMs - ElapsedMs(start, ClockMs());
  if (left > 0) SleepUnlessInterrupted(left);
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

  const bool single = options.everySeconds == 0 && options.count <= 1;
  if (options.format == OutputFormat::Csv) ConsoleWriteOut(CsvHeader());
  Outputs out{options, PrometheusOutput(options.output)};
  if (OpenSensorPort(port.c_str(), UseCurrentPort) == 0) {
    const bool told = Tell(out, NowSeconds(), port,
                           Reading{ReadingKind::Failed, 0, StatusPortNotOpen}, PortReport());
    return told ? PortReport().exitCode : kExitWriteFailed;
  }

  int exitCode = single ? kExitStopped : 0;
  Scratchpad buffer{};
  for (std::int32_t made = 0; !WorkerStopRequested();) {
    const std::int32_t start = ClockMs();
    const std::int64_t seconds = NowSeconds();
    const int result = ReadScratchpad(buffer, UseCurrentPort);
    if (WorkerStopRequested()) break;
    const Reading reading = JudgeReading(result, buffer);
    const ReadingReport report = ReportFor(reading);
    if (!Tell(out, seconds, port, reading, report)) {
      exitCode = kExitWriteFailed;
      break;
    }
    if (single) exitCode = report.exitCode;
    if (single || (options.count > 0 && ++made >= options.count)) break;
    WaitForNextReading(start, options.everySeconds * kMsPerSecond);
  }
  CloseSensorPort(UseCurrentPort);
  SerialClose(-1);
  return exitCode;
}
