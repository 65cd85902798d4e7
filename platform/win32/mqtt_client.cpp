// The Windows build has no MQTT client library: this stand-in refuses, and
// the reader tells the user so before anything else happens.
#include "platform/mqtt.h"

bool MqttSupported() { return false; }

bool MqttStart(const MqttConnection&, std::string& error) {
  error = "this build has no MQTT client";
  return false;
}

MqttState MqttCurrentState(std::string& reason) {
  reason = "this build has no MQTT client";
  return MqttState::Refused;
}

bool MqttPublish(const MqttMessage&) { return false; }

void MqttStop(const MqttMessage&, std::int32_t) {}
