#include "reader/mqtt_publisher.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/mqtt.h"
#include "platform/process.h"
#include "reader/exit_status.h"
#include "reader/warning.h"

namespace {

constexpr const char* kPasswordVariable = "DS18B20_MQTT_PASSWORD";
// A password file holds one line; anything longer is no password file.
constexpr std::size_t kPasswordFileLimit = 4096;
// A broker on the network answers a connection within this; one that has not
// is told as an outage rather than left unmentioned.
constexpr std::int32_t kConnectGraceMs = 2000;
// At the end, the last readings and "offline" get this long to be acknowledged.
constexpr std::int32_t kFinishWaitMs = 2000;

// The first line of the file when one is named, else from the environment;
// "" for none.
bool ReadPassword(const MqttOptions& options, std::string& password) {
  if (options.passwordFile.empty()) {
    const char* value = std::getenv(kPasswordVariable);
    password = value == nullptr ? "" : value;
    return true;
  }
  if (!FileReadWhole(options.passwordFile, kPasswordFileLimit, password)) return false;
  password.erase(std::min(password.find('\n'), password.find('\r')), std::string::npos);
  return true;
}

MqttConnection ConnectionFor(const MqttOptions& options, const MqttTopics& topics,
                             const std::string& host, const std::string& port, bool bus) {
  const BrokerAddress address = ParseBrokerAddress(options.broker, UsesTls(options));
  MqttConnection connection;
  connection.host = address.host;
  connection.port = address.port;
  connection.user = options.user;
  connection.tls = UsesTls(options);
  connection.caFile = options.caFile;
  connection.will = {topics.availability, kOffline, true};
  connection.onConnect.push_back({topics.availability, kOnline, true});
  if (options.discovery && !bus) {
    connection.onConnect.push_back({topics.discovery, DiscoveryConfig(topics, host, port), true});
  }
  return connection;
}

}  // namespace

int MqttPublisher::Start(const MqttOptions& options, const std::string& port, bool bus) {
  if (options.broker.empty()) return 0;
  if (!MqttSupported()) {
    Warn("--mqtt: this build has no MQTT client; the Linux build has one (see --help)");
    return kExitUsage;
  }
  const std::string host = HostName();
  options_ = options;
  host_ = host.empty() ? "unknown" : host;
  topics_ = TopicsFor(options, host_, port, "");
  MqttConnection connection = ConnectionFor(options, topics_, host, port, bus);
  if (!ReadPassword(options, connection.password)) {
    Warn("cannot read the MQTT password from " + options.passwordFile);
    return kExitUsage;
  }
  std::string error;
  if (!MqttStart(connection, error)) {
    Warn("MQTT broker " + options.broker + ": " + error);
    return kExitUsage;
  }
  active_ = true;
  broker_ = options.broker;
  startMs_ = ClockMs();
  return 0;
}

int MqttPublisher::Tell(const Round& round, const SensorReading& reading) {
  if (!active_) return 0;
  std::string reason;
  MqttState state = MqttCurrentState(reason);
  if (state == MqttState::Refused) {
    Warn("the MQTT broker " + broker_ + " refused the connection: " + reason);
    return kExitPort;
  }
  if (state == MqttState::Connecting && ElapsedMs(startMs_, ClockMs()) < kConnectGraceMs) return 0;
  if (state != MqttState::Connected) {
    TellOutage(reason, "readings are published again once it is back");
    // A broker back from an outage may have lost the retained configs.
    announced_.clear();
    return 0;
  }
  outageTold_ = false;
  std::string json = ReadingLine(OutputFormat::Json, round, reading);
  json.pop_back();  // the line's end
  const bool named = round.bus && !reading.sensor.empty();
  MqttPublish({named ? SensorTopics(round.port, reading.sensor).state : topics_.state, json, false});
  return 0;
}

MqttTopics MqttPublisher::SensorTopics(const std::string& port, const std::string& sensor) {
  const MqttTopics topics = TopicsFor(options_, host_, port, sensor);
  if (options_.discovery && announced_.count(sensor) == 0 &&
      MqttPublish({topics.discovery, DiscoveryConfig(topics, host_, port, sensor), true})) {
    announced_.insert(sensor);
  }
  return topics;
}

void MqttPublisher::TellOutage(const std::string& reason, const char* consequence) {
  if (outageTold_) return;
  Warn("MQTT broker " + broker_ + ": " + (reason.empty() ? "no answer" : reason) + "; " +
      consequence);
  outageTold_ = true;
}

void MqttPublisher::Finish() {
  if (!active_) return;
  std::string reason;
  // A short run may end before the broker answered at all: that is told too.
  if (MqttCurrentState(reason) != MqttState::Connected) {
    TellOutage(reason, "the last readings were not published");
  }
  MqttStop({topics_.availability, kOffline, true}, kFinishWaitMs);
  active_ = false;
}
