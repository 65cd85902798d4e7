// ds18b20-read.exe: a console program. Like the window it works from its own
// folder, so the Setting.ini beside it is the one it reads.
#include <string>
#include <vector>

#include "app/program_folder.h"
#include "link/port_lock.h"
#include "platform/stop_watch.h"
#include "reader/read_loop.h"

int main(int argc, char** argv) {
  EnterProgramFolder();
  StartStopWatch(RequestWorkerStop);
  const int status = RunReader(std::vector<std::string>(argv + 1, argv + argc));
  EndStopWatch();
  return status;
}
