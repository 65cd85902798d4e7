#pragma once
// The topics and messages by which ds18b20-read publishes its readings, and
// Home Assistant's MQTT discovery finds them.
#include <cstdint>
#include <string>

#include "reader/mqtt_options.h"

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// Where the run publishes: the parts of its topics that the whole run shares.
struct MqttPlace {
  std::string prefix;  // --mqtt-topic, or ds18b20/<host name as a level>
  std::string discoveryPrefix;
  std::string host;    // the machine's name as the network knows it
  std::string port;    // as the user gave it
  bool bus = false;    // --all or --sensor: each sensor has topics of its own
};

MqttPlace PlaceFor(const MqttOptions& options, const std::string& host, const std::string& port,
                   bool bus);

// text as one topic level: of a path, its last component; each character
// outside A-Z a-z 0-9 _ - as '_', so that it holds no '/', '+', '#' or NUL.
std::string TopicLevel(const std::string& text);

// The port's "online" or "offline", retained, the connection's last will in
// every mode. In the plain mode it is also the one sensor's: online while it
// reads good. In the bus modes it says that the reader runs and can open its
// port; each sensor has its own beside it. Offline too at the end, and by the
// last will when the reader ends without saying so.
std::string PortAvailabilityTopic(const MqttPlace& place);

struct MqttTopics {
  std::string state;         // each reading's JSON object
  std::string availability;  // this sensor's: the port's in the plain mode
  std::string discovery;     // Home Assistant's config of the sensor
  std::string uniqueId;      // ds18b20_<ROM code>; without a code, from host and port
};

// The topics of the sensor with the ROM code sensor ("" when none is known).
MqttTopics TopicsFor(const MqttPlace& place, const std::string& sensor);

// "" when every topic the run may publish to under place is short enough for
// MQTT, else why not, naming the option that makes it too long.
std::string PlaceProblem(const MqttPlace& place);

// What the config says of the sensor besides its topics.
struct SensorFacts {
  std::string sensor;  // its ROM code; "" when none is known
  std::string name;    // the user's name for it; "" for none
  std::int32_t expireAfterSeconds = 0;  // 0: its state never expires
  // Its part as its readings name it; "" when none has: then the part its
  // ROM code's family names, or no model at all.
  std::string part{};
};

// The device's model: the facts' part, else the one that the ROM code's
// family names; "" for neither.
std::string ModelOf(const SensorFacts& facts);

// Home Assistant keeps a reading this many rounds of --every before it
// shows the sensor as unavailable: a round late is no outage.
inline constexpr std::int32_t kExpireRounds = 3;

// The seconds after which Home Assistant treats a state as gone; 0 for a run
// without --every, whose state stays as it was read.
std::int32_t ExpireAfterSeconds(std::int32_t everySeconds);

// The retained config message that makes the sensor appear in Home Assistant.
std::string DiscoveryConfig(const MqttPlace& place, const MqttTopics& topics,
                            const SensorFacts& facts);
