#pragma once
// One client of an MQTT broker a process, whose connection lives on a thread
// of its own: publishing never waits for the broker, and a lost connection is
// made again without the caller's help. Every message is sent with QoS 1,
// over MQTT 5 where the broker speaks it (so that it can say why it refuses a
// message), else over 3.1.1.
#include <cstdint>
#include <string>
#include <vector>

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

struct MqttConnection {
  std::string host;
  std::int32_t port = 0;
  std::string user;       // "" for none
  std::string password;   // sent only with a user
  bool tls = false;
  std::string caFile;     // with tls: "" for the system's certificate authorities
  MqttMessage will;       // what the broker publishes once the connection is lost
};

enum class MqttState {
  Connecting,  // no answer yet from the broker since the start
  Connected,
  Lost,        // down, unreachable, or the connection broke: being made again
  Refused,     // the broker refused the first connection (its credentials, say)
};

// False when this build has no MQTT client: the stand-in's answer.
bool MqttSupported();

// Starts connecting to the broker; false, with the reason in error, when the
// client cannot even be set up (a CA file that cannot be used, say).
bool MqttStart(const MqttConnection& connection, std::string& error);

// The connection's state now, and for Lost and Refused the reason in words.
MqttState MqttCurrentState(std::string& reason);

// Waits at most waitMs while the state is still Connecting.
void MqttAwaitSettled(std::int32_t waitMs);

enum class MqttSent {
  Queued,        // on its way; the broker's answer comes later
  NotConnected,  // dropped
  Refused,       // the client would not send it: the reason says why
};

// Queues message for sending unless the connection is down.
MqttSent MqttPublish(const MqttMessage& message, std::string& reason);

// What the broker has said about the messages sent since the connection was
// last made.
struct MqttNews {
  // Each message it refused since the last call, as "TOPIC: REASON". Only
  // MQTT 5 carries a refusal: a broker of 3.1.1 acknowledges a message it
  // drops (its ACL's denial) as taken.
  std::vector<std::string> refusals;
  int accepted = 0;             // acknowledged as taken since the last call
  int unacknowledged = 0;       // sent and not yet acknowledged
  std::int32_t oldestWaitMs = 0;  // how long the oldest of them has waited
};
MqttNews MqttTakeNews();

// Waits at most waitMs until every message sent is acknowledged or the
// connection is gone.
void MqttAwaitAcknowledged(std::int32_t waitMs);

// Disconnects and ends the client's thread.
void MqttStop();
