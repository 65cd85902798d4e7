// The Windows build has no MQTT client library: this stand-in refuses, and
// the reader tells the user so before anything else happens.
#include "platform/mqtt.h"

namespace {

constexpr const char* kNoClient = "this build has no MQTT client";

}  // namespace

bool MqttSupported() { return false; }

bool MqttStart(const MqttConnection&, std::string& error) {
  error = kNoClient;
  return false;
}

MqttState MqttCurrentState(std::string& reason) {
  reason = kNoClient;
  return MqttState::Refused;
}

void MqttAwaitSettled(std::int32_t) {}

MqttSent MqttPublish(const MqttMessage&, std::string&) { return MqttSent::NotConnected; }

MqttNews MqttTakeNews() { return {}; }

void MqttAwaitAcknowledged(std::int32_t) {}

void MqttStop() {}
