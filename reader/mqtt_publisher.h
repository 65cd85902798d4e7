#pragma once
// Each round of ds18b20-read published to an MQTT broker, each reading as the
// JSON object of --format json, without ever waiting for the broker: a
// reading made while the broker is away is not published, and one line warns
// of the outage, one of its end.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/mqtt.h"
#include "reader/mqtt_messages.h"
#include "reader/mqtt_options.h"
#include "reader/round_value.h"

class MqttPublisher {
 public:
  // Starts the connection when --mqtt was given; bus: each sensor has topics
  // of its own; everySeconds: --every, 0 without. 0, or the exit status once
  // the user has been warned why.
  int Start(const MqttOptions& options, const std::string& port, bool bus,
            std::int32_t everySeconds);
  // 0, or the run's exit status once the user has been warned why: the
  // broker refused the first connection.
  int PublishRound(const Round& round);
  // Says "offline", gives what is in flight a moment, and disconnects. 0, or
  // kExitBrokerUnreachable once warned of: the broker was never reached, or
  // it acknowledged no message as taken (refused each, or answered none).
  int Finish();

 private:
  void Publish(const std::string& topic, const std::string& payload, bool retained);
  void PublishReadings(const Round& round);
  // Publishes "online" or "offline" to topic unless it says so already.
  void SetAvailability(const std::string& topic, bool online);
  // The sensor's config, the first time it is seen on this connection and
  // when its name or its part changes; a reading that names no part keeps
  // the one sent.
  void Announce(const MqttTopics& topics, SensorFacts facts);
  // What the broker said since the last round: refusals, and messages it
  // leaves unacknowledged longer than waitMs.
  void WarnOfNews(std::int32_t waitMs);
  // Notes whether the broker took a message, and tells each refusal once.
  void TakeAnswers(const MqttNews& news);
  // Once an outage of acknowledgements: messages waiting for waitMs or more.
  void WarnUnacknowledged(const MqttNews& news, std::int32_t waitMs);
  // The last line of a run whose broker took the connection and no message;
  // reason: why the connection is down, if it is.
  std::string NothingAccepted(const MqttNews& news, const std::string& reason) const;
  // The broker turned the first connection down: the run's exit status.
  int WarnRefused(const std::string& reason);
  // Each line at most once a run.
  void WarnOnce(const std::string& line);
  // One line an outage: what went wrong and what it means for the readings.
  void WarnLost(const std::string& reason, const char* consequence);

  bool active_ = false;
  std::string broker_;  // as given, for the messages
  MqttOptions options_;
  MqttPlace place_;
  std::int32_t everySeconds_ = 0;
  std::int32_t startMs_ = 0;
  bool everConnected_ = false;
  bool lostWarned_ = false;
  bool unacknowledgedWarned_ = false;
  // Whether the broker ever acknowledged a message as taken, and whether the
  // client or the broker refused one: a run that published nothing fails.
  bool everAccepted_ = false;
  bool everRefused_ = false;
  std::string plainSensor_;  // the plain mode's ROM code, once known
  // A round made before the broker answered, published once it has.
  std::optional<Round> heldBack_;
  // What went out since the connection was last made: a broker back from an
  // outage may have lost the retained messages.
  std::map<std::string, SensorFacts> announced_;  // the facts sent, by unique id
  std::map<std::string, bool> availability_;      // by topic: online
  std::set<std::string> warned_;                  // the lines of WarnOnce
};
