/*
 * Gives a test its own working folder and environment values, and helpers to write, read and list
 * files there. Constructors save the old state before they change it, and destructors put it back,
 * so overrides of one variable must end in reverse order.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

TempFolder::TempFolder() : previous_(fs::current_path()) {
  std::random_device random;
  // create_directory returns false when the name is taken, and another number is drawn; other
  // failures throw.
  do {
    path_ = fs::temp_directory_path() / ("thermo-settings-" + std::to_string(random()));
  } while (!fs::create_directory(path_));
  fs::current_path(path_);
}

TempFolder::~TempFolder() {
  // Leave the folder first: Windows does not remove a process's current directory.
  fs::current_path(previous_);
  std::error_code error;
  // Tests take write permission away; give it back so everything can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (const auto& entry : fs::recursive_directory_iterator(path_, error)) {
    // Setting permissions follows links, so a link could change a file outside the folder.
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

void WriteFile(const fs::path& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name.string());
}

std::optional<std::string> ReadFile(const fs::path& name) {
  if (!fs::is_regular_file(name)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(fs::file_size(name)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken gives nullopt, not a padded string.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

EnvironmentOverride::EnvironmentOverride(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied at once, because setting the variable may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  SetVariable(name_, value);
}

EnvironmentOverride::~EnvironmentOverride() { SetVariable(name_, previous_); }
