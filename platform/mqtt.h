#pragma once
// One client of an MQTT broker a process, whose connection lives on a thread
// of its own: publishing never waits for the broker, and a lost connection is
// made again without the caller's help. Every message is sent with QoS 1.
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
  std::vector<MqttMessage> onConnect;  // published after each connection is made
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

// Queues message for sending; false (and the message dropped) when not connected.
bool MqttPublish(const MqttMessage& message);

// Publishes last while connected, waits at most waitMs for the messages sent
// to be acknowledged, then disconnects and ends the client's thread.
void MqttStop(const MqttMessage& last, std::int32_t waitMs);
