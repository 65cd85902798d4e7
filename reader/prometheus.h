#pragma once
// The readings as Prometheus's text exposition format, for node_exporter's
// (or windows_exporter's) textfile collector to serve.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "measure/reading.h"
#include "platform/console.h"
#include "reader/output_sink.h"
#include "reader/report.h"

// One sensor's latest reading and its last good one.
struct PrometheusSample {
  std::string port;
  std::string sensor;          // "" on a port with one sensor: no sensor label
  Reading reading;
  const char* keyword;         // the status keyword of the reading
  std::int64_t lastSuccess;    // seconds since 1970 UTC; kNeverRead before the first good one
};

inline constexpr std::int64_t kNeverRead = -1;

// A whole exposition, one family after the other, its last line ended.
std::string PrometheusText(const std::vector<PrometheusSample>& samples);

// text as a label value, quotes included: a backslash, a double quote and a
// line feed escaped as the format requires; UTF-8 passes unchanged.
std::string PrometheusLabelValue(std::string_view text);

// One sensor's reading in a round of a bus; sensor "" on a port with one
// sensor, or where the round found none to name.
struct SensorReading {
  std::string sensor;
  Reading reading;
  ReadingReport report;
};

// Writes the exposition after each reading to the sink: standard output, or
// the metrics file replaced in one step so that a collector never sees half
// of it. The sink outlives this.
class PrometheusOutput {
 public:
  explicit PrometheusOutput(OutputSink& sink) : sink_(&sink) {}
  WriteResult Tell(std::int64_t seconds, const std::string& port, const Reading& reading,
            const ReadingReport& report);
  // A round of a bus: one exposition holding every sensor of the round.
  WriteResult TellRound(std::int64_t seconds, const std::string& port,
                        const std::vector<SensorReading>& round);

 private:
  OutputSink* sink_;
  std::map<std::string, std::int64_t> lastSuccess_;  // by sensor
};
