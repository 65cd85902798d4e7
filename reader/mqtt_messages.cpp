#include "reader/mqtt_messages.h"

#include "reader/report.h"

namespace {

constexpr const char* kTopicRoot = "ds18b20/";

// Home Assistant takes only these characters in the ids of a discovery topic.
std::string IdPart(const std::string& text) {
  std::string id;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    id += plain ? c : '_';
  }
  return id;
}

std::string Member(const char* key, const std::string& value) {
  return JsonString(key) + ':' + JsonString(value);
}

}  // namespace

MqttTopics TopicsFor(const MqttOptions& options, const std::string& host, const std::string& port,
                     const std::string& sensor) {
  const std::string prefix = options.topic.empty() ? kTopicRoot + host : options.topic;
  MqttTopics topics;
  topics.state = prefix + '/' + port + (sensor.empty() ? "" : '/' + sensor);
  topics.availability = prefix + '/' + port + "/availability";
  topics.uniqueId = "ds18b20_" + IdPart(host) + '_' + IdPart(port) +
                    (sensor.empty() ? "" : '_' + IdPart(sensor));
  topics.discovery = options.discoveryPrefix + "/sensor/" + topics.uniqueId + "/config";
  return topics;
}

std::string DiscoveryConfig(const MqttTopics& topics, const std::string& host,
                            const std::string& port, const std::string& sensor) {
  const std::string where = sensor.empty() ? port : port + ' ' + sensor;
  const std::string device = "{\"identifiers\":[" + JsonString(topics.uniqueId) + "]," +
                             Member("name", "DS18B20 " + where + " on " + host) + ',' +
                             Member("model", "DS18B20") + ',' +
                             Member("manufacturer", "Maxim Integrated") + '}';
  return '{' + Member("name", "Temperature " + where) + ',' +
         Member("unique_id", topics.uniqueId) + ',' + Member("object_id", topics.uniqueId) + ',' +
         Member("device_class", "temperature") + ',' + Member("state_class", "measurement") + ',' +
         Member("unit_of_measurement", "°C") + ',' + Member("state_topic", topics.state) + ',' +
         Member("value_template", "{{ value_json.celsius }}") + ',' +
         Member("availability_topic", topics.availability) + ',' +
         Member("payload_available", kOnline) + ',' + Member("payload_not_available", kOffline) +
         ",\"device\":" + device + '}';
}
