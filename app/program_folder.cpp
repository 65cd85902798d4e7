// Apart from the program's start-up, so that ds18b20-read can find its own
// folder without bringing the window in.
#include "app/program.h"

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
