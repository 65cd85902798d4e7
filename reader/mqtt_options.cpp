#include "reader/mqtt_options.h"

#include "base/decimal_text.h"
#include "reader/options.h"

namespace {

// The ports IANA gave MQTT, without and with TLS.
constexpr std::int32_t kMqttPort = 1883;
constexpr std::int32_t kMqttTlsPort = 8883;
constexpr std::int32_t kMaxPort = 65535;

struct ValueOption {
  const char* name;
  std::string MqttOptions::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--mqtt", &MqttOptions::broker},
    {"--mqtt-topic", &MqttOptions::topic},
    {"--discovery-prefix", &MqttOptions::discoveryPrefix},
    {"--mqtt-user", &MqttOptions::user},
    {"--mqtt-password-file", &MqttOptions::passwordFile},
    {"--mqtt-cafile", &MqttOptions::caFile},
};

// '+' and '#' are wildcards of subscriptions and forbidden in a topic
// published to; a '/' at either end would make an empty level.
bool IsTopicPrefix(std::string_view text) {
  return !text.empty() && text.find_first_of("+#") == std::string_view::npos &&
         text.front() != '/' && text.back() != '/';
}

}  // namespace

bool UsesTls(const MqttOptions& options) { return options.tls || !options.caFile.empty(); }

bool TakeMqttOption(const std::vector<std::string>& args, std::size_t& i, MqttOptions& options,
                    std::string& error) {
  if (args[i] == "--no-discovery") {
    options.discovery = false;
    return true;
  }
  if (args[i] == "--mqtt-tls") {
    options.tls = true;
    return true;
  }
  for (const ValueOption& option : kValueOptions) {
    std::string value;
    bool matched = false;
    const bool complete = TakeOptionValue(args, i, option.name, value, matched);
    if (!matched) continue;
    if (!complete || value.empty()) error = std::string(option.name) + " needs a value";
    options.*option.field = value;
    return true;
  }
  if (args[i].rfind("--mqtt-password", 0) == 0 && args[i].rfind("--mqtt-password-file", 0) != 0) {
    error = "no password on the command line: use DS18B20_MQTT_PASSWORD or --mqtt-password-file";
    return true;
  }
  return false;
}

std::string CheckMqttOptions(const MqttOptions& options) {
  const bool anyOther = !options.topic.empty() || !options.user.empty() ||
                        !options.passwordFile.empty() || !options.caFile.empty() || options.tls ||
                        !options.discovery || options.discoveryPrefix != kDefaultDiscoveryPrefix;
  if (options.broker.empty()) return anyOther ? "the MQTT options need --mqtt HOST[:PORT]" : "";
  if (ParseBrokerAddress(options.broker, UsesTls(options)).host.empty()) {
    return "--mqtt takes HOST or HOST:PORT (PORT 1 to 65535), not '" + options.broker + "'";
  }
  if (!options.topic.empty() && !IsTopicPrefix(options.topic)) {
    return "--mqtt-topic takes a topic without + or # and without a / at its ends, not '" +
           options.topic + "'";
  }
  if (!IsTopicPrefix(options.discoveryPrefix)) {
    return "--discovery-prefix takes a topic without + or # and without a / at its ends, not '" +
           options.discoveryPrefix + "'";
  }
  if (!options.passwordFile.empty() && options.user.empty()) {
    return "--mqtt-password-file needs --mqtt-user";
  }
  return "";
}

BrokerAddress ParseBrokerAddress(std::string_view text, bool tls) {
  BrokerAddress address{"", tls ? kMqttTlsPort : kMqttPort};
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {"", 0};
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {"", 0};
    if (!rest.empty()) port = rest.substr(1);
    if (rest == ":") return {"", 0};
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.find(':') != colon) return {"", 0};  // a bare IPv6 address needs its brackets
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return {"", 0};
  }
  if (host.empty() || (!port.empty() && !ParseDigits(port, 1, kMaxPort, address.port))) return {"", 0};
  address.host = std::string(host);
  return address;
}
