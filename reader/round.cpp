#include "reader/round.h"

#include <algorithm>

#include "reader/warning.h"

namespace {

// Each failure of the round on standard error, a bus's with its sensor.
void WarnAboutFailures(const RoundRead& read) {
  for (const SensorReading& r : read.round.readings) {
    if (r.report.message.empty()) continue;
    const std::string sensor = r.sensor.empty() || !read.round.bus ? "" : r.sensor + ": ";
    WarnAboutPort(read.round.port, sensor + r.report.message + read.hint);
  }
}

// MQTT first: a broker that refused the connection ends the run before the
// line is written, as it ends a run that reads once.
int PublishReadings(MqttPublisher& mqtt, const Round& round) { return mqtt.PublishRound(round); }

WriteResult WriteLines(RunContext& context, const Round& round) {
  for (const SensorReading& r : round.readings) {
    const WriteResult written = WriteOutput(context.sink, ReadingLine(context.options.format, round, r));
    if (written.outcome != WriteOutcome::Written) return written;
  }
  return {};
}

int HighestStatus(const RoundRead& read) {
  int status = read.status;
  for (const SensorReading& r : read.round.readings) status = std::max(status, r.report.exitCode);
  return status;
}

}  // namespace

RoundResult TellRound(RunContext& context, const RoundRead& read) {
  if (!read.told) WarnAboutFailures(read);
  if (const int refused = PublishReadings(context.mqtt, read.round)) return {refused, false, true};
  const WriteResult written = context.options.format == OutputFormat::Prometheus
                                  ? context.prometheus.ExposeRound(read.round, context.sink)
                                  : WriteLines(context, read.round);
  if (written.outcome != WriteOutcome::Written) return EndAfterFailedWrite(context.sink, written);
  return {HighestStatus(read)};
}

RoundResult EndAfterFailedWrite(const OutputSink& sink, const WriteResult& written) {
  const int status = OutputFailureStatus(sink, written);
  return {status, status < 0, status >= 0};
}
