#include <gtest/gtest.h>

#include "reader/mqtt_messages.h"
#include "reader/mqtt_options.h"
#include "reader/options.h"

struct MqttOptionsCase {
  std::vector<std::string> args;
  const char* error;  // part of the error, "" when the line is taken
};

void PrintTo(const MqttOptionsCase& c, std::ostream* os) {
  for (std::size_t i = 0; i < c.args.size(); ++i) *os << (i == 0 ? "" : " ") << c.args[i];
}

class MqttOptionsTest : public testing::TestWithParam<MqttOptionsCase> {};

TEST_P(MqttOptionsTest, TakesOrRefusesTheLine) {
  const MqttOptionsCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.ok, c.error[0] == '\0') << parsed.error;
  EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, MqttOptionsTest,
    testing::Values(
        MqttOptionsCase{{"COM3", "--mqtt", "broker.lan"}, ""},
        MqttOptionsCase{{"COM3", "--mqtt=127.0.0.1:1884", "--mqtt-topic", "house/cellar"}, ""},
        MqttOptionsCase{{"COM3", "--mqtt", "[::1]:8883", "--mqtt-tls", "--no-discovery"}, ""},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-user", "u", "--mqtt-password-file", "f"},
                        ""},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--discovery-prefix", "ha", "--mqtt-cafile", "c"},
                        ""},
        MqttOptionsCase{{"COM3", "--mqtt-topic", "x"}, "need --mqtt"},
        MqttOptionsCase{{"COM3", "--no-discovery"}, "need --mqtt"},
        MqttOptionsCase{{"COM3", "--mqtt"}, "--mqtt needs a value"},
        MqttOptionsCase{{"COM3", "--mqtt", "b:0"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", "b:65536"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", "b:"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", ":1883"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", "::1"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", "[::1"}, "--mqtt takes HOST"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-topic", "a/#"}, "--mqtt-topic takes"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-topic", "a/"}, "--mqtt-topic takes"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--discovery-prefix", "+"}, "--discovery-prefix"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-password-file", "f"}, "needs --mqtt-user"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-user", "u", "--mqtt-password", "p"},
                        "no password on the command line"},
        MqttOptionsCase{{"COM3", "--mqtt", "b", "--mqtt-password=p"},
                        "no password on the command line"}));

TEST(BrokerAddressTest, TakesHostAndPortWithMqttsPortsAsTheDefault) {
  const struct {
    const char* text;
    bool tls;
    const char* host;
    std::int32_t port;
  } cases[] = {
      {"broker.lan", false, "broker.lan", 1883},
      {"broker.lan", true, "broker.lan", 8883},
      {"127.0.0.1:1884", true, "127.0.0.1", 1884},
      {"[::1]", false, "::1", 1883},
      {"[fe80::1]:65535", false, "fe80::1", 65535},
  };
  for (const auto& c : cases) {
    const BrokerAddress address = ParseBrokerAddress(c.text, c.tls);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
}

TEST(MqttTopicsTest, FollowTheHostThePortAndTheSensor) {
  MqttOptions options;
  MqttTopics topics = TopicsFor(options, "pi.local", "COM0", "");
  EXPECT_EQ(topics.state, "ds18b20/pi.local/COM0");
  EXPECT_EQ(topics.availability, "ds18b20/pi.local/COM0/availability");
  EXPECT_EQ(topics.uniqueId, "ds18b20_pi_local_COM0");
  EXPECT_EQ(topics.discovery, "homeassistant/sensor/ds18b20_pi_local_COM0/config");
  options.topic = "house/cellar";
  options.discoveryPrefix = "ha";
  topics = TopicsFor(options, "pi.local", "COM0", "28-00000a1b2c3d");
  EXPECT_EQ(topics.state, "house/cellar/COM0/28-00000a1b2c3d");
  EXPECT_EQ(topics.availability, "house/cellar/COM0/availability");
  EXPECT_EQ(topics.discovery, "ha/sensor/ds18b20_pi_local_COM0_28-00000a1b2c3d/config");
}
