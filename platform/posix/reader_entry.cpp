// ds18b20-read on Linux: the stop on SIGINT and SIGTERM, then the portable run.
#include <string>
#include <vector>

#include "link/port_lock.h"
#include "platform/stop_watch.h"
#include "reader/read_loop.h"

int main(int argc, char** argv) {
  StartStopWatch(RequestWorkerStop);
  const int status = RunReader(std::vector<std::string>(argv + 1, argv + argc));
  EndStopWatch();
  return status;
}
