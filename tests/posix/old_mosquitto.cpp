// A libmosquitto.so.1 as old as 1.5 looks to the reader: the library's start
// and a client's creation are there, MQTT 5's functions and
// mosquitto_int_option (both of 1.6) are not. The reader must refuse it
// before calling any of it, so every function here fails.
extern "C" {
int mosquitto_lib_init() { return 1; }
int mosquitto_lib_cleanup() { return 1; }
void* mosquitto_new(const char*, bool, void*) { return nullptr; }
void mosquitto_destroy(void*) {}
}
