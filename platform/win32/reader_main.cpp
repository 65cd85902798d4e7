// ds18b20-read.exe: a console program. Like the window it works from its own
// folder, so the Setting.ini beside it is the one it reads.
#include <string>
#include <vector>

#include "link/port_lock.h"
#include "platform/program_folder.h"
#include "platform/standard_streams.h"
#include "platform/stop_watch.h"
#include "reader/read_loop.h"

int main(int argc, char** argv) {
  const ClosedStreams closed = OpenClosedStandardStreams();
  EnterProgramFolder();
  StartStopWatch(RequestReadingStop);
  const int status = RunReader(std::vector<std::string>(argv + 1, argv + argc), closed);
  EndStopWatch();
  return status;
}
