// ds18b20-read on Linux: its standard streams, the stop on SIGINT, SIGTERM and SIGHUP,
// then the portable run.
#include <signal.h>

#include <string>
#include <vector>

#include "link/port_lock.h"
#include "platform/standard_streams.h"
#include "platform/stop_watch.h"
#include "reader/read_loop.h"

int main(int argc, char** argv) {
  const ClosedStreams closed = OpenClosedStandardStreams();
  // A reader that has gone is told by EPIPE, the same under a service
  // manager that ignores SIGPIPE as anywhere else.
  signal(SIGPIPE, SIG_IGN);
  StartStopWatch(RequestReadingStop);
  const int status = RunReader(std::vector<std::string>(argv + 1, argv + argc), closed);
  EndStopWatch();
  return status;
}
