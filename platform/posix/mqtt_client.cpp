// The MQTT client on libmosquitto, whose own thread (mosquitto_loop_start)
// keeps the connection: it connects, reconnects after a loss and sends what
// is queued, so that the caller's thread never waits on the network.
#include "platform/mqtt.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// A broker that vanished without closing the connection is noticed after
// one and a half times this; a ping every half minute costs nothing.
constexpr int kKeepAliveSeconds = 30;
// Attempts a second apart, at most two: a broker back from a restart has
// the connection again before the next reading of a loop.
constexpr unsigned kReconnectDelaySeconds = 1;
constexpr unsigned kReconnectDelayMaxSeconds = 2;
constexpr int kQos = 1;
// How long the end of the run waits for the client's thread to finish.
constexpr int kThreadEndWaitMs = 500;

// Everything the caller's thread and the client's thread share, under mutex.
struct Client {
  mosquitto* handle = nullptr;
  std::mutex mutex;
  std::condition_variable settled;  // an acknowledgement came, or the connection went
  MqttState state = MqttState::Connecting;
  bool everConnected = false;
  std::string reason;
  int unacknowledged = 0;
  bool threadEnded = false;
  std::vector<MqttMessage> onConnect;
};

// Never destroyed: the client's thread may outlive the caller's last call.
Client& TheClient() {
  static Client* client = new Client;
  return *client;
}

bool Send(Client& c, const MqttMessage& m) {
  {
    std::lock_guard lock(c.mutex);
    ++c.unacknowledged;
  }
  const int result = mosquitto_publish(c.handle, nullptr, m.topic.c_str(),
                                       static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                       m.retained);
  if (result == MOSQ_ERR_SUCCESS) return true;
  std::lock_guard lock(c.mutex);
  --c.unacknowledged;
  return false;
}

void OnConnect(mosquitto*, void*, int code) {
  Client& c = TheClient();
  {
    std::lock_guard lock(c.mutex);
    if (code != 0) {
      c.state = c.everConnected ? MqttState::Lost : MqttState::Refused;
      c.reason = mosquitto_connack_string(code);
      c.settled.notify_all();
      return;
    }
    c.state = MqttState::Connected;
    c.everConnected = true;
  }
  for (const MqttMessage& m : c.onConnect) Send(c, m);
}

void OnDisconnect(mosquitto*, void*, int code) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  // A refusal is followed by the connection's end; the refusal is the news.
  if (c.state != MqttState::Refused) {
    c.state = MqttState::Lost;
    c.reason = mosquitto_strerror(code);
  }
  c.settled.notify_all();
}

void OnPublish(mosquitto*, void*, int) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  if (c.unacknowledged > 0) --c.unacknowledged;
  c.settled.notify_all();
}

// A TLS handshake that fails ends the attempt with no callback but this
// line, which is then the reason.
void OnLog(mosquitto*, void*, int level, const char* text) {
  if (level != MOSQ_LOG_ERR) return;
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  if (c.state == MqttState::Connecting) c.state = MqttState::Lost;
  if (c.state == MqttState::Lost) c.reason = text;
}

bool SetUp(Client& c, const MqttConnection& connection, std::string& error) {
  int result = MOSQ_ERR_SUCCESS;
  if (!connection.user.empty()) {
    result = mosquitto_username_pw_set(
        c.handle, connection.user.c_str(),
        connection.password.empty() ? nullptr : connection.password.c_str());
  }
  if (result == MOSQ_ERR_SUCCESS && connection.tls && !connection.caFile.empty()) {
    result = mosquitto_tls_set(c.handle, connection.caFile.c_str(), nullptr, nullptr, nullptr,
                               nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
      error = "cannot use the certificate authority file " + connection.caFile;
      return false;
    }
  } else if (result == MOSQ_ERR_SUCCESS && connection.tls) {
    result = mosquitto_int_option(c.handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  }
  const MqttMessage& will = connection.will;
  if (result == MOSQ_ERR_SUCCESS) {
    result = mosquitto_will_set(c.handle, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                will.payload.data(), kQos, will.retained);
  }
  if (result != MOSQ_ERR_SUCCESS) error = mosquitto_strerror(result);
  return result == MOSQ_ERR_SUCCESS;
}

}  // namespace

bool MqttSupported() { return true; }

bool MqttStart(const MqttConnection& connection, std::string& error) {
  Client& c = TheClient();
  mosquitto_lib_init();
  c.handle = mosquitto_new(nullptr, true, nullptr);
  if (c.handle == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  c.onConnect = connection.onConnect;
  if (!SetUp(c, connection, error)) return false;
  mosquitto_connect_callback_set(c.handle, OnConnect);
  mosquitto_disconnect_callback_set(c.handle, OnDisconnect);
  mosquitto_publish_callback_set(c.handle, OnPublish);
  mosquitto_log_callback_set(c.handle, OnLog);
  mosquitto_reconnect_delay_set(c.handle, kReconnectDelaySeconds, kReconnectDelayMaxSeconds, false);
  // A broker that is down is no failure here: the client's thread tries again.
  const int result = mosquitto_connect_async(c.handle, connection.host.c_str(), connection.port,
                                             kKeepAliveSeconds);
  if (result != MOSQ_ERR_SUCCESS) {
    std::lock_guard lock(c.mutex);
    c.state = MqttState::Lost;
    c.reason = result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result);
  }
  if (mosquitto_loop_start(c.handle) != MOSQ_ERR_SUCCESS) {
    error = "cannot start the MQTT client's thread";
    return false;
  }
  return true;
}

MqttState MqttCurrentState(std::string& reason) {
  Client& c = TheClient();
  std::lock_guard lock(c.mutex);
  reason = c.reason;
  return c.state;
}

bool MqttPublish(const MqttMessage& message) {
  Client& c = TheClient();
  {
    std::lock_guard lock(c.mutex);
    if (c.handle == nullptr || c.state != MqttState::Connected) return false;
  }
  return Send(c, message);
}

void MqttStop(const MqttMessage& last, std::int32_t waitMs) {
  Client& c = TheClient();
  if (c.handle == nullptr) return;
  if (MqttPublish(last)) {
    std::unique_lock lock(c.mutex);
    c.settled.wait_for(lock, std::chrono::milliseconds(waitMs), [&c] {
      return c.unacknowledged == 0 || c.state != MqttState::Connected;
    });
  }
  mosquitto_disconnect(c.handle);
  // The client's thread may be inside a connection attempt to a host that
  // never answers, which only the system's time-out ends: it is given a
  // moment, and otherwise the process's end stops it.
  std::thread([&c] {
    mosquitto_loop_stop(c.handle, false);
    std::lock_guard lock(c.mutex);
    c.threadEnded = true;
    c.settled.notify_all();
  }).detach();
  std::unique_lock lock(c.mutex);
  if (!c.settled.wait_for(lock, std::chrono::milliseconds(kThreadEndWaitMs),
                          [&c] { return c.threadEnded; })) {
    return;
  }
  mosquitto_destroy(c.handle);
  c.handle = nullptr;
  mosquitto_lib_cleanup();
}
