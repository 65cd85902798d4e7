#pragma once
// The topics and messages by which ds18b20-read publishes its readings, and
// Home Assistant's MQTT discovery finds them.
#include <string>

#include "reader/mqtt_options.h"

struct MqttTopics {
  std::string state;         // each reading's JSON object
  std::string availability;  // "online", and "offline" as the last will
  std::string discovery;     // Home Assistant's config of the sensor
  std::string uniqueId;      // from host, port and sensor
};

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// The topics of the sensor on port (sensor "" when it is the port's only one)
// on the machine host.
MqttTopics TopicsFor(const MqttOptions& options, const std::string& host, const std::string& port,
                     const std::string& sensor);

// The retained config message that makes the sensor appear in Home Assistant;
// sensor as for TopicsFor.
std::string DiscoveryConfig(const MqttTopics& topics, const std::string& host,
                            const std::string& port, const std::string& sensor = "");
