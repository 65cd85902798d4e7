#include "reader/prometheus.h"

namespace {

struct Family {
  const char* name;
  const char* help;
};

constexpr Family kTemperature{
    "ds18b20_temperature_celsius",
    "Temperature of the last good reading, exact to the sensor's 1/16 degree."};
constexpr Family kReadingOk{
    "ds18b20_reading_ok",
    "1 when the last reading was good, else 0; status tells how it ended."};
constexpr Family kLastSuccess{
    "ds18b20_last_success_timestamp_seconds",
    "When the last good reading was made, in seconds since 1970 UTC."};

std::string Labels(const PrometheusSample& sample, const char* status) {
  std::string text = "{port=" + PrometheusLabelValue(sample.port);
  if (!sample.sensor.empty()) text += ",sensor=" + PrometheusLabelValue(sample.sensor);
  if (status != nullptr) text += ",status=" + PrometheusLabelValue(status);
  return text + '}';
}

bool IsGood(const PrometheusSample& sample) { return sample.reading.kind == ReadingKind::Temperature; }

// A family's lines; none at all when it has no sample, so that no family is
// announced empty.
std::string FamilyText(const Family& family, const std::string& samples) {
  if (samples.empty()) return {};
  return std::string("# HELP ") + family.name + ' ' + family.help + "\n# TYPE " + family.name +
         " gauge\n" + samples;
}

}  // namespace

std::string PrometheusLabelValue(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string PrometheusText(const std::vector<PrometheusSample>& samples) {
  std::string temperatures, verdicts, successes;
  for (const PrometheusSample& s : samples) {
    if (IsGood(s)) {
      temperatures += kTemperature.name + Labels(s, nullptr) + ' ' +
                      ExactCelsius(s.reading.raw, false) + '\n';
    }
    verdicts += kReadingOk.name + Labels(s, s.keyword) + (IsGood(s) ? " 1\n" : " 0\n");
    if (s.lastSuccess != kNeverRead) {
      successes += kLastSuccess.name + Labels(s, nullptr) + ' ' + std::to_string(s.lastSuccess) + '\n';
    }
  }
  return FamilyText(kTemperature, temperatures) + FamilyText(kReadingOk, verdicts) +
         FamilyText(kLastSuccess, successes);
}

WriteResult PrometheusOutput::ExposeRound(const Round& round, OutputSink& sink) {
  std::vector<PrometheusSample> samples;
  for (const SensorReading& r : round.readings) {
    const std::string sensor = round.bus ? r.sensor : "";
    const auto last = lastSuccess_.try_emplace(sensor, kNeverRead).first;
    if (r.reading.kind == ReadingKind::Temperature) last->second = round.seconds;
    samples.push_back({round.port, sensor, r.reading, r.report.keyword, last->second});
  }
  return WriteOutput(sink, PrometheusText(samples));
}
