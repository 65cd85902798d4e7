/*
 * Creates the folders above a path one level at a time and records only those it made, so that
 * they can be undone in reverse.
 */
#include "sim/made_folders.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace sim {

bool MakeFoldersFor(const std::string& path, std::vector<std::string>& made, std::string& error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::path step;
  for (const std::filesystem::path& part : folder) {
    step /= part;
    std::error_code failure;
    // A folder that already exists gives false without an error, so it is not recorded and is
    // never removed later.
    if (std::filesystem::create_directory(step, failure)) {
      made.push_back(step.string());
    } else if (failure || !std::filesystem::is_directory(step, failure)) {
      if (!failure) failure = std::make_error_code(std::errc::not_a_directory);
      error = folder.string() + ": " + failure.message();
      return false;
    }
  }
  return true;
}

void RemoveMadeFolders(std::vector<std::string>& made) {
  // Later folders may lie inside earlier ones, never the other way round.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) rmdir(folder->c_str());
  // Emptied so that a second call removes nothing.
  made.clear();
}

}  // namespace sim
