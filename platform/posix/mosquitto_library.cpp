/*
 * Opens libmosquitto at run time and fills a table of pointers to its functions. LoadMosquitto
 * gets the handle, ResolveAll looks up the table's entries through Resolve, and the first failure
 * ends the work with its cause in error. The caller's table is assigned only after the last lookup
 * has succeeded, so a failed call leaves it as it was.
 */
#include "platform/posix/mosquitto_library.h"

#include <dlfcn.h>

namespace {

// The soname of libmosquitto since 1.0, 2.x included (Debian's libmosquitto1).
constexpr const char* kSoname = "libmosquitto.so.1";

// What the loader last said, or fallback when it said nothing.
std::string LoaderError(const char* fallback) {
  // dlerror clears the message it returns, so it is called once and the result kept.
  const char* said = dlerror();
  return said != nullptr ? said : fallback;
}

template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error) {
  // Drops an error left by an earlier call, so that the message below can only concern this
  // lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string(kSoname) + " cannot be used: " + LoaderError(name);
    return false;
  }
  // Function is deduced from the table's field. dlsym knows only the name, so a name paired with
  // the wrong field would still compile.
  function = reinterpret_cast<Function>(symbol);
  return true;
}

// The chain stops at the first missing function, which error then names. A field added to the
// table needs its lookup here too, or it stays null although loading succeeds.
bool ResolveAll(void* h, MosquittoLibrary& l, std::string& e) {
  return Resolve(h, "mosquitto_lib_init", l.lib_init, e) &&
         Resolve(h, "mosquitto_lib_cleanup", l.lib_cleanup, e) &&
         Resolve(h, "mosquitto_new", l.create, e) &&
         Resolve(h, "mosquitto_destroy", l.destroy, e) &&
         Resolve(h, "mosquitto_int_option", l.int_option, e) &&
         Resolve(h, "mosquitto_username_pw_set", l.username_pw_set, e) &&
         Resolve(h, "mosquitto_tls_set", l.tls_set, e) &&
         Resolve(h, "mosquitto_will_set", l.will_set, e) &&
         Resolve(h, "mosquitto_reconnect_delay_set", l.reconnect_delay_set, e) &&
         Resolve(h, "mosquitto_connect_v5_callback_set", l.connect_v5_callback_set, e) &&
         Resolve(h, "mosquitto_disconnect_callback_set", l.disconnect_callback_set, e) &&
         Resolve(h, "mosquitto_publish_v5_callback_set", l.publish_v5_callback_set, e) &&
         Resolve(h, "mosquitto_log_callback_set", l.log_callback_set, e) &&
         Resolve(h, "mosquitto_connect_async", l.connect_async, e) &&
         Resolve(h, "mosquitto_disconnect", l.disconnect, e) &&
         Resolve(h, "mosquitto_loop_start", l.loop_start, e) &&
         Resolve(h, "mosquitto_loop_stop", l.loop_stop, e) &&
         Resolve(h, "mosquitto_publish", l.publish, e) &&
         Resolve(h, "mosquitto_strerror", l.strerror, e) &&
         Resolve(h, "mosquitto_reason_string", l.reason_string, e) &&
         Resolve(h, "mosquitto_connack_string", l.connack_string, e);
}

}  // namespace

bool LoadMosquitto(MosquittoLibrary& library, std::string& error) {
  // The library's own references bound here, so that a broken installation
  // fails this call instead of ending the client's thread later; its
  // symbols kept out of the program's namespace.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = std::string(kSoname) + " could not be loaded: " + LoaderError("no reason given");
    return false;
  }
  MosquittoLibrary resolved;
  if (!ResolveAll(handle, resolved, error)) {
    dlclose(handle);
    return false;
  }
  library = resolved;
  // The handle is not kept, so nothing here can close the library while the table's pointers are
  // in use.
  return true;
}
