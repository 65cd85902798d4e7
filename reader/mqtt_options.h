#pragma once
// The options of ds18b20-read that publish its readings to an MQTT broker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/option_table.h"

inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";
// MQTT gives a topic's length in two bytes: its UTF-8 holds at most this many.
inline constexpr std::size_t kMaxTopicBytes = 65535;

struct MqttOptions {
  std::string broker;        // --mqtt HOST[:PORT]; "" for none
  std::string topic;         // --mqtt-topic PREFIX; "" for ds18b20/<host name>
  std::string discoveryPrefix = kDefaultDiscoveryPrefix;
  bool discovery = true;     // false with --no-discovery
  std::string user;          // --mqtt-user NAME
  std::string passwordFile;  // --mqtt-password-file FILE
  std::string caFile;        // --mqtt-cafile FILE
  bool tls = false;          // --mqtt-tls
};

// --mqtt-tls, or a CA file, which is only of use over TLS.
bool UsesTls(const MqttOptions& options);

// Takes args[i], and its value, when it is one of the MQTT options; Wrong
// with error set when it was given wrongly.
OptionTaken TakeMqttOption(const std::vector<std::string>& args, std::size_t& i,
                           MqttOptions& options, std::string& error);

// "" when the MQTT options go together, else why they do not.
std::string CheckMqttOptions(const MqttOptions& options);

// "" when MQTT allows text as the start of the topics published to, else
// why it does not (a wildcard, NUL, a leading $, its length, ...).
std::string TopicPrefixProblem(std::string_view text);

// text for a message: printable, and a long one cut short.
std::string QuotedTopic(std::string_view text);

struct BrokerAddress {
  std::string host;  // "" when the text is no HOST[:PORT]
  std::int32_t port;
};

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; without a port, MQTT's own (1883,
// or 8883 over TLS).
BrokerAddress ParseBrokerAddress(std::string_view text, bool tls);
