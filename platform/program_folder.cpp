// Apart from the program's start-up, so that ds18b20-read can work from its
// own folder without bringing the window in.
#include "platform/program_folder.h"

#include "platform/process.h"

std::string PrefixToLastSeparator(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void EnterProgramFolder() {
  const std::string folder = PrefixToLastSeparator(ProgramFilePath());
  if (!folder.empty()) SetWorkingDirectory(folder);
}
