// The MQTT client on libmosquitto, whose own thread (mosquitto_loop_start)
// keeps the connection: it connects, reconnects after a loss and sends what
// is queued, so that the caller's thread never waits on the network. The
// library is loaded by the client's first start.
#include "platform/mqtt.h"

#include "platform/posix/mosquitto_library.h"

#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A broker that vanished without closing the connection is noticed after
// one and a half times this; a ping every half minute costs nothing.
constexpr int kKeepAliveSeconds = 30;
// The first attempt a second after the loss, then one every two seconds
// (libmosquitto's linear steps, capped by the maximum): a broker back from a
// restart has the connection again before the next reading of a loop.
constexpr unsigned kReconnectDelaySeconds = 1;
constexpr unsigned kReconnectDelayMaxSeconds = 2;
constexpr int kQos = 1;
// How long the end of the run waits for the client's thread to finish.
constexpr int kThreadEndWaitMs = 500;
// MQTT 5 reason codes from this one up are failures.
constexpr int kFirstFailureReason = 0x80;

struct InFlight {
  std::string topic;
  Clock::time_point sent;
};

// Everything the caller's thread and the client's thread share, under mutex.
struct Client {
  // Filled by the first start, before the client's thread exists.
  MosquittoLibrary lib;
  bool loaded = false;
  mosquitto* handle = nullptr;
  std::mutex mutex;
  std::condition_variable settled;  // an answer came, or the connection went
  MqttState state = MqttState::Connecting;
  bool everConnected = false;
  std::string reason;
  // A broker of MQTT 3.1.1 or older turned MQTT 5 down: the caller's thread
  // starts the client again with 3.1.1.
  bool oldProtocolWanted = false;
  bool v5 = true;
  std::map<int, InFlight> inFlight;  // by message id
  std::map<int, int> earlyAnswers;   // reason codes by message id
  std::vector<std::string> refusals;
  int accepted = 0;  // since the caller last took the news
  bool threadEnded = false;
  std::string host;
  int port = 0;
};

// Never destroyed: the client's thread may outlive the caller's last call.
Client& TheClient() {
  static Client* client = new Client;
  return *client;
}

// The broker's answer to a message: its refusal noted, and the wait ended.
void Answered(Client& c, const std::string& topic, int reasonCode) {
  if (reasonCode >= kFirstFailureReason) {
    c.refusals.push_back(topic + ": " + c.lib.reason_string(reasonCode));
  } else {
    ++c.accepted;
  }
  c.settled.notify_all();
}

// Sends m. The mutex is not held meanwhile (libmosquitto may log from
// inside), so the answer can come before the message is noted as sent.
MqttSent Send(Client& c, const MqttMessage& m, std::string& reason) {
  int mid = 0;
  const int result = c.lib.publish(c.handle, &mid, m.topic.c_str(),
                                       static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                       m.retained);
  if (result == MOSQ_ERR_NO_CONN) return MqttSent::NotConnected;
  if (result != MOSQ_ERR_SUCCESS) {
    reason = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : c.lib.strerror(result);
    return MqttSent::Refused;
  }
  std::lock_guard lock(c.mutex);
  if (const auto early = c.earlyAnswers.find(mid); early != c.earlyAnswers.end()) {
    Answered(c, m.topic, early->second);
    c.earlyAnswers.erase(early);
  } else {
    c.inFlight[mid] = {m.topic, Clock::now()};
  }
  return MqttSent::Queued;
}

void OnConnect(mosquitto*, void*, int code, int, const mosquitto_property*) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  if (code == 0) {
    c.state = MqttState::Connected;
    c.everConnected = true;
  } else if (!c.everConnected && c.v5 && code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
    c.oldProtocolWanted = true;
  } else {
    c.state = c.everConnected ? MqttState::Lost : MqttState::Refused;
    c.reason = c.v5 ? c.lib.reason_string(code) : c.lib.connack_string(code);
  }
  c.settled.notify_all();
}

void OnDisconnect(mosquitto*, void*, int code) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  // A refusal is followed by the connection's end; the refusal is the news.
  if (c.state != MqttState::Refused && !c.oldProtocolWanted) {
    c.state = MqttState::Lost;
    c.reason = c.lib.strerror(code);
  }
  // What was in flight is the loss's, which is told as such.
  c.inFlight.clear();
  c.earlyAnswers.clear();
  c.settled.notify_all();
}

void OnPublish(mosquitto*, void*, int mid, int reasonCode, const mosquitto_property*) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  const auto found = c.inFlight.find(mid);
  if (found == c.inFlight.end()) {
    c.earlyAnswers[mid] = reasonCode;
    return;
  }
  Answered(c, found->second.topic, reasonCode);
  c.inFlight.erase(found);
}

// A TLS handshake that fails ends the attempt with no callback but this
// line, which is then the reason.
void OnLog(mosquitto*, void*, int level, const char* text) {
  if (level != MOSQ_LOG_ERR) return;
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  if (c.state == MqttState::Connecting) c.state = MqttState::Lost;
  if (c.state == MqttState::Lost) c.reason = text;
  c.settled.notify_all();
}

bool SetUp(Client& c, const MqttConnection& connection, std::string& error) {
  int result = c.lib.int_option(c.handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // A round's few small messages go out at once, not held back for the
  // acknowledgement of the first (which a broker may delay by 40 ms).
  if (result == MOSQ_ERR_SUCCESS) result = c.lib.int_option(c.handle, MOSQ_OPT_TCP_NODELAY, 1);
  if (result == MOSQ_ERR_SUCCESS && !connection.user.empty()) {
    result = c.lib.username_pw_set(
        c.handle, connection.user.c_str(),
        connection.password.empty() ? nullptr : connection.password.c_str());
  }
  if (result == MOSQ_ERR_SUCCESS && connection.tls && !connection.caFile.empty()) {
    result = c.lib.tls_set(c.handle, connection.caFile.c_str(), nullptr, nullptr, nullptr,
                               nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
      error = "cannot use the certificate authority file " + connection.caFile;
      return false;
    }
  } else if (result == MOSQ_ERR_SUCCESS && connection.tls) {
    result = c.lib.int_option(c.handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  }
  const MqttMessage& will = connection.will;
  if (result == MOSQ_ERR_SUCCESS) {
    result = c.lib.will_set(c.handle, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                will.payload.data(), kQos, will.retained);
  }
  if (result != MOSQ_ERR_SUCCESS) error = c.lib.strerror(result);
  return result == MOSQ_ERR_SUCCESS;
}

// A broker that is down is no failure here: the client's thread tries again.
void Connect(Client& c) {
  const int result = c.lib.connect_async(c.handle, c.host.c_str(), c.port, kKeepAliveSeconds);
  if (result != MOSQ_ERR_SUCCESS) {
    std::lock_guard lock(c.mutex);
    c.state = MqttState::Lost;
    c.reason = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : c.lib.strerror(result);
  }
}

// libmosquitto's thread gives up after a protocol error, as the refusal of
// MQTT 5 is: the connection is made again, with 3.1.1, from here.
void FallBackToOldProtocol(Client& c) {
  {
    std::lock_guard lock(c.mutex);
    if (!c.oldProtocolWanted) return;
    c.oldProtocolWanted = false;
    c.v5 = false;
  }
  c.lib.disconnect(c.handle);
  c.lib.loop_stop(c.handle, false);
  c.lib.int_option(c.handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  Connect(c);
  c.lib.loop_start(c.handle);
}

}  // namespace

bool MqttSupported() { return true; }

bool MqttStart(const MqttConnection& connection, std::string& error) {
  Client& c = TheClient();
  if (!c.loaded && !LoadMosquitto(c.lib, error)) return false;
  c.loaded = true;
  c.lib.lib_init();
  c.handle = c.lib.create(nullptr, true, nullptr);
  if (c.handle == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  c.host = connection.host;
  c.port = connection.port;
  if (!SetUp(c, connection, error)) return false;
  c.lib.connect_v5_callback_set(c.handle, OnConnect);
  c.lib.disconnect_callback_set(c.handle, OnDisconnect);
  c.lib.publish_v5_callback_set(c.handle, OnPublish);
  c.lib.log_callback_set(c.handle, OnLog);
  c.lib.reconnect_delay_set(c.handle, kReconnectDelaySeconds, kReconnectDelayMaxSeconds, false);
  Connect(c);
  if (c.lib.loop_start(c.handle) != MOSQ_ERR_SUCCESS) {
    error = "cannot start the MQTT client's thread";
    return false;
  }
  return true;
}

MqttState MqttCurrentState(std::string& reason) {
  Client& c = TheClient();
  FallBackToOldProtocol(c);
  std::lock_guard lock(c.mutex);
  reason = c.reason;
  return c.state;
}

void MqttAwaitSettled(std::int32_t waitMs) {
  Client& c = TheClient();
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    FallBackToOldProtocol(c);
    std::unique_lock lock(c.mutex);
    c.settled.wait_until(lock, deadline,
                         [&c] { return c.state != MqttState::Connecting || c.oldProtocolWanted; });
    if (!c.oldProtocolWanted) return;
  }
}

MqttSent MqttPublish(const MqttMessage& message, std::string& reason) {
  Client& c = TheClient();
  {
    std::lock_guard lock(c.mutex);
    if (c.handle == nullptr || c.state != MqttState::Connected) return MqttSent::NotConnected;
  }
  return Send(c, message, reason);
}

MqttNews MqttTakeNews() {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  MqttNews news;
  news.refusals.swap(c.refusals);
  news.accepted = c.accepted;
  c.accepted = 0;
  news.unacknowledged = static_cast<int>(c.inFlight.size());
  const auto now = Clock::now();
  for (const auto& [mid, message] : c.inFlight) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - message.sent).count();
    news.oldestWaitMs = std::max(news.oldestWaitMs, static_cast<std::int32_t>(waited));
  }
  return news;
}

void MqttAwaitAcknowledged(std::int32_t waitMs) {
  Client& c = TheClient();
  std::unique_lock lock(c.mutex);
  c.settled.wait_for(lock, std::chrono::milliseconds(waitMs), [&c] {
    return c.inFlight.empty() || c.state != MqttState::Connected;
  });
}

void MqttStop() {
  Client& c = TheClient();
  if (c.handle == nullptr) return;
  c.lib.disconnect(c.handle);
  // The client's thread may be inside a connection attempt to a host that
  // never answers, which only the system's time-out ends: it is given a
  // moment, and otherwise the process's end stops it.
  std::thread([&c] {
    c.lib.loop_stop(c.handle, false);
    std::lock_guard lock(c.mutex);
    c.threadEnded = true;
    c.settled.notify_all();
  }).detach();
  std::unique_lock lock(c.mutex);
  if (!c.settled.wait_for(lock, std::chrono::milliseconds(kThreadEndWaitMs),
                          [&c] { return c.threadEnded; })) {
    return;
  }
  c.lib.destroy(c.handle);
  c.handle = nullptr;
  c.lib.lib_cleanup();
}
