// Where the Linux build keeps Setting.ini: the user's configuration folder by
// the XDG base-directory rules, made with the first save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/settings.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "settings/remembered_port.h"
#include "support/gui_recorder.h"
#include "support/recorded_window.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Checks which folder SettingsFolder picks for given XDG_CONFIG_HOME and HOME values, then what
// SaveSettings and LoadSettings do on disk below that folder. The table test only asks for the
// path, while the fixture tests select a port in a recorded window, save, and look at files and
// modes. Both rely on environment overrides that must be alive before the settings code runs, and
// on the temporary folder being the working directory.
constexpr const char* kMissing = "<missing>";

// XDG_CONFIG_HOME and HOME, each a path below the test's folder (written
// with a leading "@"), a literal value, or kMissing; and the folder expected,
// "@" again standing for the test's folder, or nullopt for none.
struct FolderCase {
  const char* name;
  std::string config;
  std::string home;
  std::optional<std::string> folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

std::string Expand(const std::string& text, const fs::path& root) {
  // With root /tmp/t, "@/cfg" becomes /tmp/t/cfg, while "cfg" and "" pass through unchanged, so
  // relative and empty values reach the variables as written.
  return !text.empty() && text[0] == '@' ? root.string() + text.substr(1) : text;
}

std::optional<std::string> ValueOf(const std::string& text, const fs::path& root) {
  // nullopt leaves the variable unset, which the table keeps apart from "", a variable that is set
  // but empty.
  if (text == kMissing) return std::nullopt;
  return Expand(text, root);
}

class SettingsFolderRule : public testing::TestWithParam<FolderCase> {
 protected:
  TempFolder root_;
};

TEST_P(SettingsFolderRule, FollowsTheBaseDirectoryRules) {
  const FolderCase& c = GetParam();
  fs::create_directory("home");
  // The overrides need names: a temporary would end with its own statement, before SettingsFolder
  // runs.
  const EnvironmentOverride config("XDG_CONFIG_HOME", ValueOf(c.config, root_.Path()));
  const EnvironmentOverride home("HOME", ValueOf(c.home, root_.Path()));
  const std::optional<std::string> folder = SettingsFolder();
  if (c.folder) {
    EXPECT_EQ(folder, Expand(*c.folder, root_.Path()));
  } else {
    EXPECT_EQ(folder, std::nullopt);
  }
}

// Only "home" exists when a case runs. RelativeHome therefore names a real folder and is still
// refused for being relative, whereas "@/nowhere" is absolute but absent.
INSTANTIATE_TEST_SUITE_P(
    Environment, SettingsFolderRule,
    testing::Values(
        FolderCase{"AbsoluteConfigHome", "@/cfg", "@/home", "@/cfg/ds18b20-thermometer/"},
        FolderCase{"ConfigHomeWithSlash", "@/cfg/", "@/home", "@/cfg/ds18b20-thermometer/"},
        // The configuration folder is made when missing, HOME is not needed.
        FolderCase{"ConfigHomeWithoutHome", "@/cfg", kMissing, "@/cfg/ds18b20-thermometer/"},
        FolderCase{"NoConfigHome", kMissing, "@/home", "@/home/.config/ds18b20-thermometer/"},
        FolderCase{"EmptyConfigHome", "", "@/home", "@/home/.config/ds18b20-thermometer/"},
        FolderCase{"RelativeConfigHomeIsIgnored", "cfg", "@/home/", "@/home/.config/ds18b20-thermometer/"},
        FolderCase{"NoHome", kMissing, kMissing, std::nullopt},
        FolderCase{"EmptyHome", kMissing, "", std::nullopt},
        FolderCase{"RelativeHome", kMissing, "home", std::nullopt},
        FolderCase{"HomeThatIsNoFolder", kMissing, "@/nowhere", std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& param) { return std::string(param.param.name); });

// The program's settings with HOME set to a folder of the test's own.
class SettingsInHome : public testing::Test {
 protected:
  SettingsInHome() {
    fs::create_directory(home_);
    MakeRecordedWindow({"COM1", "COM3"});
  }

  const fs::path& Home() const { return home_; }

 private:
  // Declaration order matters: home_ is built from root_, and home_variable_ from home_.
  // XDG_CONFIG_HOME is unset so that a value from the tester's own environment cannot lead the
  // save away from HOME.
  TempFolder root_;
  fs::path home_ = root_.Path() / "home";
  EnvironmentOverride config_{"XDG_CONFIG_HOME", std::nullopt};
  EnvironmentOverride home_variable_{"HOME", home_.string()};
};

std::optional<std::string> ReadInRoot(const fs::path& name) { return ReadFile(fs::current_path() / name); }

TEST_F(SettingsInHome, FirstSaveMakesTheFolderForThisUserAlone) {
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  const fs::path folder = Home() / ".config" / "ds18b20-thermometer";
  EXPECT_EQ(ReadFile(folder / "Setting.ini"), "Port = COM3\r\n");
  for (const fs::path& made : {folder, folder.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
    // The mask drops the file type bits that st_mode also carries: 040700 & 0777 is 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"home"}) << "nothing beside the program";

  // A new window has nothing selected, so index 1 below must come from the saved file.
  MakeRecordedWindow({"COM1", "COM3"});
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), 1);
}

TEST_F(SettingsInHome, AnExistingConfigFolderKeepsItsMode) {
  const fs::path config = Home() / ".config";
  fs::create_directory(config);
  // Mode 0750 differs from the 0700 of a newly made folder, so a save that reset the mode would
  // show.
  fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  recorder::UserSelects(PortCombo, 0);
  SaveSettings();
  EXPECT_EQ(ReadFile(config / "ds18b20-thermometer" / "Setting.ini"), "Port = COM1\r\n");
  EXPECT_EQ(fs::status(config).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The mode bits are checked by the program itself: as root (CI) the kernel
// would let the folder be made anyway.
TEST_F(SettingsInHome, HomeWithoutWriteAccessRemembersNothing) {
  fs::permissions(Home(), fs::perms::owner_read | fs::perms::owner_exec);
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  fs::permissions(Home(), fs::perms::owner_all);
  EXPECT_TRUE(FolderNames(Home()).empty());
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"home"});
  EXPECT_TRUE(recorder::Changes().empty()) << "nothing is reported";
}

TEST_F(SettingsInHome, WithoutHomeNothingIsReadOrWritten) {
  const EnvironmentOverride noHome("HOME", std::nullopt);
  // A decoy in the working directory: falling back to a bare file name would select COM3 on
  // loading, or put COM1 over it on saving.
  WriteFile("Setting.ini", "Port = COM3\r\n");
  EXPECT_EQ(ReadRememberedPort(), "");
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), -1);
  recorder::UserSelects(PortCombo, 0);
  SaveSettings();
  EXPECT_EQ(ReadInRoot("Setting.ini"), "Port = COM3\r\n");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Setting.ini", "home"}));
  EXPECT_TRUE(FolderNames(Home()).empty());
}

}  // namespace
