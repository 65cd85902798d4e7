#pragma once
// Each reading of ds18b20-read published to an MQTT broker as the JSON object
// of --format json, without ever waiting for the broker: a reading made while
// the broker is away is not published, and one warning tells of the outage.
#include <cstdint>
#include <set>
#include <string>

#include "measure/reading.h"
#include "reader/mqtt_messages.h"
#include "reader/mqtt_options.h"
#include "reader/round_value.h"

class MqttPublisher {
 public:
  // Starts the connection when --mqtt was given; bus: the readings name
  // their sensors, each one's config sent when it is first seen. 0, or the
  // exit code once the reason has been told.
  int Start(const MqttOptions& options, const std::string& port, bool bus = false);
  // 0, or the exit code once the reason has been told: the broker refused
  // the first connection. sensor: as for ReadingLine; a named sensor has a
  // topic of its own.
  int Tell(const Round& round, const SensorReading& reading);
  // Says "offline", gives what is in flight a moment, and disconnects.
  void Finish();

 private:
  // One line an outage: what went wrong and what it means for the readings.
  void TellOutage(const std::string& reason, const char* consequence);
  // The sensor's topics; its config published first the first time it is seen.
  MqttTopics SensorTopics(const std::string& port, const std::string& sensor);

  bool active_ = false;
  std::string broker_;  // as given, for the messages
  MqttOptions options_;
  std::string host_;
  MqttTopics topics_;
  // The sensors whose config went out since the connection was last made.
  std::set<std::string> announced_;
  std::int32_t startMs_ = 0;
  bool outageTold_ = false;
};
