// ds18b20-sim: a virtual DS18B20 on a UART 1-Wire bus, behind a pseudo-terminal.
#include <cstdio>
#include <string>

#include "platform/standard_streams.h"
#include "sim/event_loop.h"
#include "sim/options.h"

int main(int argc, char** argv) {
  // Its trace, control pipe and pseudo-terminal must never land on
  // descriptor 0, 1 or 2, where its commands and answers travel.
  OpenClosedStandardStreams();
  sim::Options options;
  std::string error;
  if (!sim::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "ds18b20-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(sim::VersionText().c_str(), stdout);
    return 0;
  }
  return sim::Run(options);
}
