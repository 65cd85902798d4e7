#include "app/settings.h"
#include "settings/remembered_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/gui.h"
#include "platform/prefs.h"
#include "platform/prefs_internal.h"
#include "support/gui_recorder.h"
#include "support/recorded_window.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kSavedCom1 = "Port = COM1\r\n";
const std::string kSavedCom3 = "Port = COM3\r\n";
const std::string kSavedNone = "Port = \r\n";
const std::vector<std::string> kOnlySettings = {"Setting.ini"};

// The port list as FillPortList leaves it: COM1 and COM3, nothing selected.
// The working directory is the folder Setting.ini lives in: a fresh one
// (on Linux, the configuration folder under a temporary XDG_CONFIG_HOME).
class SettingsTest : public testing::Test {
 protected:
  SettingsTest() {
    const fs::path folder = fs::path(SettingsFilePath()).parent_path();
    if (!folder.empty()) {
      fs::create_directories(folder);
      fs::current_path(folder);
    }
    MakeRecordedWindow({"COM1", "COM3"});
  }
  ~SettingsTest() override { PrefsSetReplaceHook(nullptr); }

 private:
  TempFolder folder_;
  EnvironmentOverride config_{"XDG_CONFIG_HOME", folder_.Path().string()};
};

template <typename Case>
class SettingsTable : public SettingsTest, public testing::WithParamInterface<Case> {};

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// What Setting.ini holds, what LoadSettings selects from it, and what the
// next SaveSettings leaves: a selected port is written as the one line; with
// nothing selected the file stays as it was.
struct RoundTripCase {
  const char* name;
  std::optional<std::string> file;
  int selection;
  std::string saved;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

using SettingsRoundTrip = SettingsTable<RoundTripCase>;

TEST_P(SettingsRoundTrip, LoadSelectsAndSaveWritesOneLine) {
  const RoundTripCase& c = GetParam();
  if (c.file) WriteFile("Setting.ini", *c.file);
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), c.selection);
  EXPECT_EQ(ReadFile("Setting.ini"), c.file) << "loading changed or created the file";
  SaveSettings();
  EXPECT_EQ(ReadFile("Setting.ini"), c.saved);
  EXPECT_EQ(FolderNames(), kOnlySettings);
  EXPECT_TRUE(recorder::Changes().empty()) << "nothing is reported";
}

const std::string kBelowGroup = "[Serial]\r\nPort = COM3\r\n";
const std::string kCommentInValue = "Port = COM3 ; sensor\r\n";

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SettingsRoundTrip,
    testing::Values(
        RoundTripCase{"LowerCaseWithoutBlanks", "port=com3", 1, kSavedCom3},
        RoundTripCase{"BlanksAndTabs", "\tPort   =  COM3\t", 1, kSavedCom3},
        RoundTripCase{"WithoutEquals", "Port\r\n", -1, "Port\r\n"},
        RoundTripCase{"BelowGroupHeader", kBelowGroup, -1, kBelowGroup},
        RoundTripCase{"FirstOfTwoKeys", "Port = COM3\r\nPort = COM1\r\n", 1, kSavedCom3},
        RoundTripCase{"ByteOrderMark", kBom + "Port = COM3\r\n", 1, kSavedCom3},
        RoundTripCase{"CommentAfterValueIsPartOfIt", kCommentInValue, -1, kCommentInValue},
        RoundTripCase{"NameNotListedIsKeptForTheNextStart", "Port = COM9\r\n", -1, "Port = COM9\r\n"},
        RoundTripCase{"EmptyFile", "", -1, ""},
        RoundTripCase{"CommentsOnly", "; Port = COM3\r\n;\r\n", -1, "; Port = COM3\r\n;\r\n"},
        RoundTripCase{"NoFile", std::nullopt, -1, kSavedNone},
        RoundTripCase{"HandAddedLinesAreDropped", "; mine\r\nSpeed = 1\r\nPort = com1\r\n[x]\r\ny = 2", 0,
                      kSavedCom1}),
    CaseName<RoundTripCase>);

// The exact bytes SaveSettings leaves, whatever was there before.
struct ExactCase {
  const char* name;
  std::optional<std::string> old;
  int selection;
  std::vector<unsigned char> bytes;
};

void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

const std::vector<unsigned char> kCom3Bytes = {0x50, 0x6F, 0x72, 0x74, 0x20, 0x3D, 0x20,
                                               0x43, 0x4F, 0x4D, 0x33, 0x0D, 0x0A};
const std::vector<unsigned char> kNoPortBytes = {0x50, 0x6F, 0x72, 0x74, 0x20, 0x3D, 0x20, 0x0D, 0x0A};

using SettingsExactBytes = SettingsTable<ExactCase>;

TEST_P(SettingsExactBytes, WritesTheseBytes) {
  const ExactCase& c = GetParam();
  if (c.old) WriteFile("Setting.ini", *c.old);
  recorder::UserSelects(PortCombo, c.selection);
  SaveSettings();
  const std::optional<std::string> saved = ReadFile("Setting.ini");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(std::vector<unsigned char>(saved->begin(), saved->end()), c.bytes);
  EXPECT_EQ(FolderNames(), kOnlySettings);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SettingsExactBytes,
    testing::Values(ExactCase{"Com3", std::nullopt, 1, kCom3Bytes},
                    ExactCase{"NoPort", std::nullopt, -1, kNoPortBytes},
                    ExactCase{"Com3OverLongerUtf8File",
                              kBom + "; a long comment line\r\n[Serial]\r\nPort = COM10\r\nBaud = 115200\r\n", 1,
                              kCom3Bytes}),
    CaseName<ExactCase>);

// With no port selected at the close, whatever is there under the name stays
// exactly as it was: bytes, mode, a link and where it leads.
struct NoChoiceCase {
  const char* name;
  std::function<bool()> prepare;  // false: cannot be set up on this system
};

void PrintTo(const NoChoiceCase& c, std::ostream* out) { *out << c.name; }

struct NameState {
  std::vector<std::string> names;
  fs::file_type type;
  fs::perms perms;
  fs::path linkTarget;
  std::optional<std::string> content;
  bool operator==(const NameState&) const = default;
};

NameState SettingsName() {
  const fs::file_status link = fs::symlink_status("Setting.ini");
  return {FolderNames(), link.type(), link.permissions(),
          fs::is_symlink(link) ? fs::read_symlink("Setting.ini") : fs::path(), ReadFile("Setting.ini")};
}

bool MakeLink(const fs::path& target) {
  std::error_code error;
  fs::create_symlink(target, "Setting.ini", error);
  return !error;
}

// Over the largest file the facility reads, so the window found no port in it.
constexpr std::size_t kTooLargeToRead = (std::size_t{16} << 20) + 1;

using SettingsNoChoice = SettingsTable<NoChoiceCase>;

TEST_P(SettingsNoChoice, SaveLeavesTheFileAsItIs) {
  const NoChoiceCase& c = GetParam();
  if (!c.prepare()) GTEST_SKIP() << "cannot be set up on this system";
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), -1);
  const NameState before = SettingsName();
  SaveSettings();
  EXPECT_TRUE(SettingsName() == before);
  EXPECT_TRUE(recorder::Changes().empty()) << "nothing is reported";
}

INSTANTIATE_TEST_SUITE_P(
    KeptForTheNextStart, SettingsNoChoice,
    testing::Values(
        NoChoiceCase{"PortNotListed",
                     [] {
                       WriteFile("Setting.ini", "Port = COM7\r\n");
                       return true;
                     }},
        NoChoiceCase{"SeveralGroups",
                     [] {
                       WriteFile("Setting.ini", "[Serial]\r\nPort = COM3\r\n[Window]\r\nx = 1\r\n");
                       return true;
                     }},
        NoChoiceCase{"TooLargeToRead",
                     [] {
                       WriteFile("Setting.ini", "Port = COM3\r\n" + std::string(kTooLargeToRead, ';'));
                       return true;
                     }},
        NoChoiceCase{"OwnerOnlyMode",
                     [] {
                       WriteFile("Setting.ini", "Port = COM9\r\n");
                       fs::permissions("Setting.ini", fs::perms::owner_read | fs::perms::owner_write);
                       return true;
                     }},
        NoChoiceCase{"LinkToAFile",
                     [] {
                       fs::create_directory("shared");
                       WriteFile("shared/Setting.ini", "Port = COM9\r\n");
                       return MakeLink("shared/Setting.ini");
                     }},
        NoChoiceCase{"LinkLeadingNowhere", [] { return MakeLink("missing/Setting.ini"); }},
        NoChoiceCase{"Folder", [] { return fs::create_directory("Setting.ini"); }}),
    CaseName<NoChoiceCase>);

// A save's new file that a crash left behind is removed by the next save once
// it is a minute old; a save under way has a fresh one, and names the
// facility does not make belong to someone else.
TEST_F(SettingsTest, SaveRemovesOnlyStaleNewFilesOfItsOwn) {
  const std::string stale = "Setting.ini.0123456789abcdef.tmp";
  const std::vector<std::string> kept = {
      "Setting.ini.00000000deadbeef.tmp",   // fresh: a save under way
      "Setting.ini.FEDCBA9876543210.tmp",   // not a name the facility makes
      "Setting.ini.0123456789abcde.tmp",    // one digit short
      "Setting.ini.0123456789abcdef.tmp~",  // an editor's copy
      "Setting.ini.tmp",                    // the user's own
      "other.ini.0123456789abcdef.tmp",
  };
  const auto twoMinutesAgo = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const std::string& name : kept) WriteFile(name, "mine");
  WriteFile(stale, kSavedCom1);
  for (const std::string& name : kept) {
    if (name.find("deadbeef") == std::string::npos) fs::last_write_time(name, twoMinutesAgo);
  }
  fs::last_write_time(stale, twoMinutesAgo);

  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  std::vector<std::string> expected = kept;
  expected.push_back("Setting.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(), expected);
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(name), "mine") << name;
  EXPECT_EQ(ReadFile("Setting.ini"), kSavedCom3);
}

// What the disk shows at the moment the new file is about to replace the old.
struct AtReplace {
  int calls = 0;
  fs::path newFile;
  std::optional<std::string> oldContent;
  std::optional<std::string> newContent;
};
AtReplace atReplace;
bool replaceSucceeds = false;

bool RecordAndAnswer(const std::string& newFile) {
  ++atReplace.calls;
  atReplace.newFile = newFile;
  atReplace.oldContent = ReadFile("Setting.ini");
  atReplace.newContent = ReadFile(newFile);
  return replaceSucceeds;
}

struct ReplaceCase {
  const char* name;
  bool succeeds;
  std::string after;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

using SettingsReplace = SettingsTable<ReplaceCase>;

const std::string kOldFile = "; kept by hand\r\nPort = COM1\r\n";

TEST_P(SettingsReplace, NewFileIsWholeBeforeItReplacesTheOld) {
  const ReplaceCase& c = GetParam();
  WriteFile("Setting.ini", kOldFile);
  atReplace = {};
  replaceSucceeds = c.succeeds;
  PrefsSetReplaceHook(RecordAndAnswer);
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();

  EXPECT_EQ(atReplace.calls, 1);
  EXPECT_EQ(atReplace.oldContent, kOldFile);
  EXPECT_EQ(atReplace.newContent, kSavedCom3);
  EXPECT_TRUE(fs::equivalent(fs::absolute(atReplace.newFile).parent_path(), fs::current_path()))
      << "the new file is written beside the old one";
  EXPECT_EQ(ReadFile("Setting.ini"), c.after);
  EXPECT_EQ(FolderNames(), kOnlySettings) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Atomic, SettingsReplace,
                         testing::Values(ReplaceCase{"FailureKeepsTheOldFile", false, kOldFile},
                                         ReplaceCase{"SuccessPutsTheNewFileInPlace", true, kSavedCom3}),
                         CaseName<ReplaceCase>);

// Cases where nothing may be written: the folder is left exactly as it was,
// and start-up still reads the old file.
struct UnwritableCase {
  const char* name;
  std::function<bool()> prepare;  // false: cannot be set up on this system
  int selectionAfterLoad;
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

constexpr fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

struct FolderState {
  std::vector<std::string> names;
  std::optional<std::string> content;
  fs::perms settingsPerms;
  bool operator==(const FolderState&) const = default;
};

FolderState State() {
  return {FolderNames(), ReadFile("Setting.ini"), fs::status("Setting.ini").permissions()};
}

bool MakeFolderUnwritable() {
#ifdef _WIN32
  // Windows ignores a folder's read-only attribute, and access lists cannot be
  // set from here.
  return false;
#else
  WriteFile("Setting.ini", kSavedCom1);
  fs::permissions(".", kWriteBits, fs::perm_options::remove);
  return true;
#endif
}

using SettingsUnwritable = SettingsTable<UnwritableCase>;

TEST_P(SettingsUnwritable, SaveLeavesEverythingAsItWas) {
  const UnwritableCase& c = GetParam();
  if (!c.prepare()) GTEST_SKIP() << "cannot be set up on this system";
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), c.selectionAfterLoad);
  recorder::UserSelects(PortCombo, 1);
  const FolderState before = State();
  SaveSettings();
  EXPECT_TRUE(State() == before);
  EXPECT_EQ(ReadFile("Setting.ini"), before.content);
  EXPECT_TRUE(recorder::Changes().empty()) << "nothing is reported";
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, SettingsUnwritable,
    testing::Values(
        // Permission bits are checked by the program itself: as root (CI) the
        // kernel would let every write through.
        UnwritableCase{"ReadOnlyFile",
                       [] {
                         WriteFile("Setting.ini", kSavedCom1);
                         fs::permissions("Setting.ini", kWriteBits, fs::perm_options::remove);
                         return true;
                       },
                       0},
        UnwritableCase{"FolderWithoutWriteAccess", MakeFolderUnwritable, 0},
        UnwritableCase{"SettingIniIsAFolder", [] { return fs::create_directory("Setting.ini"); }, -1}),
    CaseName<UnwritableCase>);

// Whatever a user keeps as "Setting.ini.tmp" beside the file: the save uses a
// name of its own and leaves it as it was.
struct UsersFileCase {
  const char* name;
  std::function<bool()> prepare;  // false: cannot be set up on this system
};

void PrintTo(const UsersFileCase& c, std::ostream* out) { *out << c.name; }

struct UsersFileState {
  fs::file_type type;
  std::optional<std::string> content;
  bool operator==(const UsersFileState&) const = default;
};

UsersFileState UsersFile() {
  return {fs::symlink_status("Setting.ini.tmp").type(), ReadFile("Setting.ini.tmp")};
}

using SettingsUsersTmpFile = SettingsTable<UsersFileCase>;

TEST_P(SettingsUsersTmpFile, StaysAsItWasAndTheSaveSucceeds) {
  const UsersFileCase& c = GetParam();
  WriteFile("Setting.ini", kSavedCom1);
  WriteFile("other.txt", "keep");
  if (!c.prepare()) GTEST_SKIP() << "cannot be set up on this system";
  const UsersFileState before = UsersFile();
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  EXPECT_EQ(ReadFile("Setting.ini"), kSavedCom3);
  EXPECT_TRUE(UsersFile() == before);
  EXPECT_EQ(ReadFile("other.txt"), "keep");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Setting.ini", "Setting.ini.tmp", "other.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Atomic, SettingsUsersTmpFile,
                         testing::Values(UsersFileCase{"LongerFile",
                                                       [] {
                                                         WriteFile("Setting.ini.tmp", std::string(100, 'x'));
                                                         return true;
                                                       }},
                                         UsersFileCase{"LinkToAnotherFile",
                                                       [] {
                                                         std::error_code error;
                                                         fs::create_symlink("other.txt", "Setting.ini.tmp", error);
                                                         return !error;
                                                       }},
                                         UsersFileCase{"Folder", [] { return fs::create_directory("Setting.ini.tmp"); }}),
                         CaseName<UsersFileCase>);

// Two programs closing at the same moment: each save is whole, none fails,
// and no new file is left behind. With one shared temporary name, one save
// would remove or refuse the other's file.
TEST_F(SettingsTest, SavesRacingEachOtherEachPutAWholeFileInPlace) {
  constexpr int kRounds = 200;
  const std::string path = SettingsFilePath();
  const std::string contents[2] = {kSavedCom1, kSavedCom3};
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  auto save = [&](const char* port) {
    ++ready;
    while (ready.load() < 2) {
    }
    for (int round = 0; round < kRounds; ++round) {
      PrefsCreate(path);
      PrefsWriteString("Port", port);
      if (!PrefsClose()) ++failures;
    }
  };
  std::thread first(save, "COM1");
  std::thread second(save, "COM3");
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  const std::optional<std::string> saved = ReadFile("Setting.ini");
  EXPECT_TRUE(saved == contents[0] || saved == contents[1]) << saved.value_or("(none)");
  EXPECT_EQ(FolderNames(), kOnlySettings);
}

// Another program (a second instance loading, a scanner) has the file open
// while a save ends: Windows refuses the replace until it lets go, and the
// save waits for that rather than failing. The hold is longer than the
// stalls a loaded machine puts between another save's open and close.
TEST_F(SettingsTest, SaveOutlastsAnotherProgramHoldingTheFileOpen) {
  constexpr auto kHeld = std::chrono::milliseconds(250);
  WriteFile("Setting.ini", kSavedCom1);
  std::ifstream held("Setting.ini", std::ios::binary);
  ASSERT_TRUE(held.is_open());
  std::thread release([&held, kHeld] {
    std::this_thread::sleep_for(kHeld);
    held.close();
  });
  ASSERT_TRUE(PrefsCreate(SettingsFilePath()));
  PrefsWriteString("Port", "COM3");
  EXPECT_TRUE(PrefsClose());
  release.join();
  EXPECT_EQ(ReadFile("Setting.ini"), kSavedCom3);
  EXPECT_EQ(FolderNames(), kOnlySettings);
}

TEST_F(SettingsTest, LinkedSettingsFileGetsTheNewContent) {
  fs::create_directory("shared");
  WriteFile("shared/Setting.ini", kSavedCom1);
  std::error_code error;
  fs::create_symlink("shared/Setting.ini", "Setting.ini", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  LoadSettings();
  EXPECT_EQ(recorder::Selection(PortCombo), 0);
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  EXPECT_TRUE(fs::is_symlink("Setting.ini"));
  EXPECT_EQ(ReadFile("shared/Setting.ini"), kSavedCom3);
  EXPECT_EQ(FolderNames("shared"), kOnlySettings);
}

TEST_F(SettingsTest, ReplacedFileKeepsItsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits beyond read-only";
#else
  WriteFile("Setting.ini", kSavedCom1);
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions("Setting.ini", ownerOnly);
  recorder::UserSelects(PortCombo, 1);
  SaveSettings();
  EXPECT_EQ(ReadFile("Setting.ini"), kSavedCom3);
  EXPECT_EQ(fs::status("Setting.ini").permissions(), ownerOnly);
#endif
}

}  // namespace
