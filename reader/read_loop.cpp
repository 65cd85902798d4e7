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
#include "platform/port_device.h"
#include "platform/port_name.h"
#include "platform/printable_text.h"
#include "platform/stop_watch.h"
#include "reader/bus_modes.h"
#include "reader/mqtt_publisher.h"
#include "reader/options.h"
#include "reader/outlets.h"
#include "reader/output_sink.h"
#include "reader/port_recovery.h"
#include "reader/prometheus.h"
#include "reader/report.h"
#include "settings/remembered_port.h"

namespace {

constexpr std::int32_t kMsPerSecond = 1000;

int UsageError(const std::string& error) {
  ConsoleWriteError(std::string(kProgramName) + ": " + PrintableText(error) + " (see --help)\n");
  return kExitUsage;
}

// The port named on the command line, else the window's; "" after a usage error.
std::string ChoosePort(const ReaderOptions& options) {
  std::string port = options.port;
  if (port.empty()) {
    const std::string remembered = ReadRememberedPort();
    const std::string file = SettingsFilePath();
    if (remembered.empty()) {
      UsageError(file.empty() ? "no port given, and without a usable home folder none is remembered"
                              : "no port given, and none remembered in " + file);
      return {};
    }
    port = CanonicalPortName(remembered);
    if (port.empty()) {
      UsageError("the port '" + remembered + "' remembered in " + file + " is no port name");
      return {};
    }
  }
  const std::string problem = PortNamingProblem();
  if (!IsDevicePath(port) && !problem.empty()) {
    UsageError(problem);
    return {};
  }
  return port;
}

// The reading's line, or the whole exposition; its failure on standard error
// unless the port's keeping has told it already, a CRC error's saying when
// several devices answer.
WriteResult Tell(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                 std::int64_t seconds, const ReaderPort& port, const Reading& reading, bool told) {
  const ReadingReport report = ReportFor(reading);
  if (!told && !report.message.empty()) {
    ConsoleWriteError(std::string(kProgramName) + ": " + PrintableText(port.name) + ": " +
                      report.message + CrowdedBusHint(report) + "\n");
  }
  if (options.format == OutputFormat::Prometheus) {
    return outlets.prometheus.Tell(seconds, port.name, reading, report);
  }
  return WriteOutput(
      sink, ReadingLine(options.format, seconds, port.name, reading, report, NoSensorField(options)));
}

// One round: the port taken when needed, then the reading. told says whether
// its failure has been told.
Reading ReadOnce(ReaderPort& port, bool& told) {
  told = true;
  if (!TakePort(port)) return Reading{ReadingKind::Failed, 0, StatusPortNotOpen};
  Scratchpad buffer{};
  const int result = ReadScratchpad(buffer, UseCurrentPort);
  const Reading reading = JudgeReading(result, buffer);
  told = AfterReading(port, reading);
  return reading;
}

// A stop ends one reading as a shell reports the signal, and a loop as asked.
int StoppedStatus(const ReaderPort& port) {
  if (port.loop) return 0;
  return StopRequestStatus() != 0 ? StopRequestStatus() : kExitStopped;
}

// Waits until periodMs after start, unless the stop comes first.
void WaitForNextReading(std::int32_t start, std::int32_t periodMs) {
  const std::int32_t left = periodMs - ElapsedMs(start, ClockMs());
  if (left > 0) SleepUnlessInterrupted(left);
}

// One reading of the one sensor, as the window makes it.
RoundResult ReadPlainRound(const ReaderOptions& options, OutputSink& sink,
                           Outlets& outlets, ReaderPort& port) {
  const std::int64_t seconds = NowSeconds();
  bool told = false;
  const Reading reading = ReadOnce(port, told);
  if (ReadingStopRequested()) return RoundStopped();
  if (const int refused = outlets.mqtt.Tell(seconds, port.name, reading, ReportFor(reading))) {
    return {refused, false, true};
  }
  const WriteResult written = Tell(options, sink, outlets, seconds, port, reading, told);
  if (written.outcome != WriteOutcome::Written) return WriteFailed(sink, written);
  return {ReportFor(reading).exitCode};
}

// The readings the options ask for; the exit status of the run.
int ReadAll(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
            ReaderPort& port) {
  int exitCode = 0;
  for (std::int32_t made = 0; !ReadingStopRequested();) {
    if (OutputGone(sink)) return kExitOutputGone;
    RefreshOutput(sink);
    const std::int32_t start = ClockMs();
    const RoundResult round = options.bus == BusMode::Plain
                                  ? ReadPlainRound(options, sink, outlets, port)
                                  : ReadBusRound(options, sink, outlets, port);
    if (round.stopped) break;
    if (round.ended) return round.status;
    exitCode = round.status;
    if (!port.loop || (options.count > 0 && ++made >= options.count)) return exitCode;
    WaitForNextReading(start, options.everySeconds * kMsPerSecond);
  }
  return StoppedStatus(port);
}

// The help or the version on standard output.
int ShowText(const std::string& text, bool outputClosed) {
  OutputSink out;
  if (const int refused = OpenOutput(ReaderOptions{}, outputClosed, "", out)) return refused;
  const int status = OutputFailureStatus(out, WriteOutput(out, text));
  return status < 0 ? StoppedStatus(ReaderPort{}) : status;
}

}  // namespace

int RunReader(const std::vector<std::string>& args, const ClosedStreams& closed) {
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.ok) return UsageError(parsed.error);
  const ReaderOptions& options = parsed.options;
  if (options.help || options.version) {
    return ShowText(options.help ? UsageText() : VersionText(), closed.output);
  }
  const std::string name = ChoosePort(options);
  if (name.empty()) return kExitUsage;
  OutputSink sink;
  if (const int refused = OpenOutput(options, closed.output, CsvHeaderFor(options), sink)) {
    return refused;
  }

  Outlets outlets{PrometheusOutput(sink), MqttPublisher()};
  int status = outlets.mqtt.Start(options.mqtt, name, options.bus != BusMode::Plain);
  if (status == 0 && sink.wantsHeader) {
    status = OutputFailureStatus(sink, WriteOutput(sink, CsvHeaderFor(options)));
  }
  ReaderPort port{name, RunsInLoop(options)};
  if (status == 0) {
    status = options.bus == BusMode::List ? ListDevices(options, sink, port)
                                          : ReadAll(options, sink, outlets, port);
  }
  ClosePortsAtExit();
  outlets.mqtt.Finish();
  CloseOutput(sink);
  // A write that a stop cut short ends the run as the stop does.
  return status < 0 ? StoppedStatus(port) : status;
}
