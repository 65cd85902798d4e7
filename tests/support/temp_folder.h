#pragma once
// A fresh folder made the working directory for one test, so that the fixed
// name "Setting.ini" means a file of that test alone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

void WriteFile(const std::filesystem::path& name, const std::string& bytes);
// nullopt when name is no plain file or cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& name);
// The names in folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder = ".");

// Sets (or, with nullopt, removes) an environment variable for one test and
// puts the old value back at its end.
class EnvironmentOverride {
 public:
  EnvironmentOverride(std::string name, const std::optional<std::string>& value);
  ~EnvironmentOverride();
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};
