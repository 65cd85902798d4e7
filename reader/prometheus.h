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
#include "reader/round_value.h"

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

// Writes the exposition after each reading to the sink: standard output, or
// the metrics file replaced in one step so that a collector never sees half
// of it. Keeps each sensor's last good time from round to round.
class PrometheusOutput {
 public:
  // One exposition holding every sensor of the round; a round of a bus
  // labels each with its sensor.
  WriteResult ExposeRound(const Round& round, OutputSink& sink);

 private:
  std::map<std::string, std::int64_t> lastSuccess_;  // by sensor
};
