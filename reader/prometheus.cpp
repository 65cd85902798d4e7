#include "reader/prometheus.h"

#include "base/temperature_text.h"
#include "platform/utf8.h"

namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
};

constexpr Family kTemperature{
    "ds18b20_temperature_celsius", "gauge",
    "Temperature of the sensor's latest reading, exact to its 1/16 degree; absent while it fails."};
constexpr Family kReadingOk{
    "ds18b20_reading_ok", "gauge",
    "1 when the sensor's latest reading was good, else 0 (ds18b20_readings_total says how each ended)."};
constexpr Family kLastSuccess{
    "ds18b20_last_success_timestamp_seconds", "gauge",
    "When the sensor last read good, in seconds since 1970 UTC; absent before its first good reading."};
constexpr Family kReadingsTotal{
    "ds18b20_readings_total", "counter",
    "Readings of the sensor since the reader started, by how each ended."};

std::string Labels(const PrometheusSample& sample, const char* status) {
  std::string text = "{port=" + PrometheusLabelValue(sample.port);
  if (!sample.sensor.empty()) text += ",sensor=" + PrometheusLabelValue(sample.sensor);
  if (!sample.name.empty()) text += ",name=" + PrometheusLabelValue(sample.name);
  if (status != nullptr) text += ",status=" + PrometheusLabelValue(status);
  return text + '}';
}

bool IsGood(const PrometheusSample& sample) { return sample.reading.kind == ReadingKind::Temperature; }

// A family's lines; none at all when it has no sample, so that no family is
// announced empty.
std::string FamilyText(const Family& family, const std::string& samples) {
  if (samples.empty()) return {};
  return std::string("# HELP ") + family.name + ' ' + family.help + "\n# TYPE " + family.name +
         ' ' + family.type + '\n' + samples;
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::size_t StatusIndex(const char* keyword) {
  for (std::size_t i = 0; i < kStatusCount; ++i) {
    if (std::string_view(kStatusKeywords[i]) == keyword) return i;
  }
  return kStatusCount - 1;
}

}  // namespace

std::string PrometheusLabelValue(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, at);
    if (!c.valid) {
      for (std::size_t i = 0; i < c.length; ++i) AppendEscapedByte(out, static_cast<unsigned char>(text[at + i]));
    } else if (c.code == '\\' || c.code == '"') {
      out += '\\';
      out += text[at];
    } else if (c.code == '\n') {
      out += "\\n";
    } else {
      out += text.substr(at, c.length);
    }
    at += c.length;
  }
  return out + '"';
}

std::string PrometheusText(const std::vector<PrometheusSample>& samples) {
  std::string temperatures, verdicts, successes, totals;
  for (const PrometheusSample& s : samples) {
    if (IsGood(s)) {
      temperatures += kTemperature.name + Labels(s, nullptr) + ' ' +
                      ExactTemperature(s.reading.raw, ExactDecimals::Shortest, TemperatureUnit::Celsius) + '\n';
    }
    verdicts += kReadingOk.name + Labels(s, nullptr) + (IsGood(s) ? " 1\n" : " 0\n");
    if (s.lastSuccess != kNeverRead) {
      successes += kLastSuccess.name + Labels(s, nullptr) + ' ' + std::to_string(s.lastSuccess) + '\n';
    }
    for (std::size_t i = 0; i < kStatusCount; ++i) {
      totals += kReadingsTotal.name + Labels(s, kStatusKeywords[i]) + ' ' +
                std::to_string(s.counts[i]) + '\n';
    }
  }
  return FamilyText(kTemperature, temperatures) + FamilyText(kReadingOk, verdicts) +
         FamilyText(kLastSuccess, successes) + FamilyText(kReadingsTotal, totals);
}

WriteResult PrometheusOutput::ExposeRound(const Round& round, OutputSink& sink) {
  std::vector<PrometheusSample> samples;
  for (const SensorReading& r : round.readings) {
    const std::string sensor = round.bus ? r.sensor : "";
    History& history = history_[sensor];
    if (r.reading.kind == ReadingKind::Temperature) history.lastSuccess = round.seconds;
    ++history.counts[StatusIndex(r.report.keyword)];
    samples.push_back({round.port, sensor, r.name, r.reading, history.lastSuccess, history.counts});
  }
  return WriteOutput(sink, PrometheusText(samples));
}
