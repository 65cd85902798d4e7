#include "reader/mqtt_options.h"

#include "platform/decimal_text.h"
#include "platform/printable_text.h"

namespace {

// The ports IANA gave MQTT, without and with TLS.
constexpr std::int32_t kMqttPort = 1883;
constexpr std::int32_t kMqttTlsPort = 8883;
constexpr std::int32_t kMaxPort = 65535;

// Any text but an empty one; CheckMqttOptions judges the rest once all are given.
template <std::string MqttOptions::*field>
bool SetText(const std::string& value, MqttOptions& options) {
  options.*field = value;
  return !value.empty();
}

// Each value as the option list of --help names it.
constexpr ValueOption<MqttOptions> kValueOptions[] = {
    {"--mqtt", "HOST[:PORT]", SetText<&MqttOptions::broker>},
    {"--mqtt-topic", "PREFIX", SetText<&MqttOptions::topic>},
    {"--discovery-prefix", "PREFIX", SetText<&MqttOptions::discoveryPrefix>},
    {"--mqtt-user", "NAME", SetText<&MqttOptions::user>},
    {"--mqtt-password-file", "FILE", SetText<&MqttOptions::passwordFile>},
    {"--mqtt-cafile", "FILE", SetText<&MqttOptions::caFile>},
};

// A topic in a message is cut to this many bytes: a line stays readable.
constexpr std::size_t kQuotedTopicLimit = 60;

// Why option does not take text, or "" when it does.
std::string PrefixError(const char* option, const std::string& text) {
  const std::string problem = TopicPrefixProblem(text);
  if (problem.empty()) return "";
  return std::string(option) + " takes a topic that MQTT allows, not " + QuotedTopic(text) + ": " +
         problem;
}

}  // namespace

bool UsesTls(const MqttOptions& options) { return options.tls || !options.caFile.empty(); }

OptionTaken TakeMqttOption(const std::vector<std::string>& args, std::size_t& i,
                           MqttOptions& options, std::string& error) {
  if (args[i] == "--no-discovery") {
    options.discovery = false;
    return OptionTaken::Yes;
  }
  if (args[i] == "--mqtt-tls") {
    options.tls = true;
    return OptionTaken::Yes;
  }
  const OptionTaken taken = TakeValueOption(args, i, kValueOptions, options, error);
  if (taken != OptionTaken::No) return taken;
  if (args[i].rfind("--mqtt-password", 0) == 0 && args[i].rfind("--mqtt-password-file", 0) != 0) {
    error = "no password on the command line: use DS18B20_MQTT_PASSWORD or --mqtt-password-file";
    return OptionTaken::Wrong;
  }
  return OptionTaken::No;
}

std::string CheckMqttOptions(const MqttOptions& options) {
  const bool anyOther = !options.topic.empty() || !options.user.empty() ||
                        !options.passwordFile.empty() || !options.caFile.empty() || options.tls ||
                        !options.discovery || options.discoveryPrefix != kDefaultDiscoveryPrefix;
  if (options.broker.empty()) return anyOther ? "the MQTT options need --mqtt HOST[:PORT]" : "";
  if (ParseBrokerAddress(options.broker, UsesTls(options)).host.empty()) {
    return "--mqtt takes HOST or HOST:PORT (PORT 1 to 65535), not '" + options.broker + "'";
  }
  if (!options.topic.empty()) {
    if (std::string error = PrefixError("--mqtt-topic", options.topic); !error.empty()) {
      return error;
    }
  }
  if (std::string error = PrefixError("--discovery-prefix", options.discoveryPrefix);
      !error.empty()) {
    return error;
  }
  if (!options.passwordFile.empty() && options.user.empty()) {
    return "--mqtt-password-file needs --mqtt-user";
  }
  return "";
}

std::string TopicPrefixProblem(std::string_view text) {
  if (text.empty()) return "it is empty";
  if (text.size() > kMaxTopicBytes) {
    return "it is " + std::to_string(text.size()) + " bytes long, and a topic at most " +
           std::to_string(kMaxTopicBytes);
  }
  // The wildcards of subscriptions: a topic published to holds neither.
  if (text.find_first_of("+#") != std::string_view::npos) return "+ and # are wildcards";
  if (text.find('\0') != std::string_view::npos) return "it holds NUL";
  // Brokers keep these for their own topics ($SYS/...) and take no message to them.
  if (text.front() == '$') return "a topic that starts with $ is the broker's own";
  if (text.front() == '/' || text.back() == '/') return "a / at its ends makes an empty level";
  return "";
}

std::string QuotedTopic(std::string_view text) {
  const std::string_view shown = text.substr(0, kQuotedTopicLimit);
  return "'" + PrintableText(std::string(shown)) + (shown.size() < text.size() ? "...'" : "'");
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
