#pragma once
// libmosquitto, opened at the first start of the MQTT client rather than at
// the program's: with it come libssl and libcrypto, whose thousands of
// symbols the loader would otherwise bind at every start of the reader,
// MQTT or not. mosquitto.h still gives each function its type, so the table
// cannot drift from the library's prototypes.
#include <mosquitto.h>

#include <string>

// The functions of libmosquitto the client calls, each named as in the
// library without its "mosquitto_" prefix.
struct MosquittoLibrary {
  decltype(&mosquitto_lib_init) lib_init = nullptr;
  decltype(&mosquitto_lib_cleanup) lib_cleanup = nullptr;
  decltype(&mosquitto_new) create = nullptr;
  decltype(&mosquitto_destroy) destroy = nullptr;
  decltype(&mosquitto_int_option) int_option = nullptr;
  decltype(&mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&mosquitto_tls_set) tls_set = nullptr;
  decltype(&mosquitto_will_set) will_set = nullptr;
  decltype(&mosquitto_reconnect_delay_set) reconnect_delay_set = nullptr;
  decltype(&mosquitto_connect_v5_callback_set) connect_v5_callback_set = nullptr;
  decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
  decltype(&mosquitto_publish_v5_callback_set) publish_v5_callback_set = nullptr;
  decltype(&mosquitto_log_callback_set) log_callback_set = nullptr;
  decltype(&mosquitto_connect_async) connect_async = nullptr;
  decltype(&mosquitto_disconnect) disconnect = nullptr;
  decltype(&mosquitto_loop_start) loop_start = nullptr;
  decltype(&mosquitto_loop_stop) loop_stop = nullptr;
  decltype(&mosquitto_publish) publish = nullptr;
  decltype(&mosquitto_strerror) strerror = nullptr;
  decltype(&mosquitto_reason_string) reason_string = nullptr;
  decltype(&mosquitto_connack_string) connack_string = nullptr;
};

// Opens libmosquitto and fills library, or says in error why it cannot be
// used (not installed, or a version without one of the functions). The
// library stays loaded until the process ends: its thread may outlive the
// client.
bool LoadMosquitto(MosquittoLibrary& library, std::string& error);
