#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

bool Replace(const std::string& name, const std::string& bytes) {
  std::string reason;
  return FileReplaceWhole(name, bytes, reason);
}

// What a writer killed between its write and its rename leaves.
void LeaveStaleNewFile(const std::string& name) {
  WriteFile(name, "half\n");
  fs::last_write_time(name, fs::last_write_time(name) - std::chrono::minutes(5));
}

// Makes the link name to points; false where links cannot be made, or are
// not followed (Windows, see file.h).
bool MakeFollowedLink(const std::string& points, const std::string& name) {
  std::error_code error;
  fs::create_symlink(points, name, error);
  std::string end;
  return !error && FileLinkEnd(name, end) != FileLink::None;
}

}  // namespace

TEST(FileReplaceTest, ReplacesTheFileAndLeavesNoNewFileBehind) {
  TempFolder folder;
  WriteFile("metrics.prom", "old\n");
  WriteFile("other.txt", "untouched\n");
  for (const char* text : {"first\n", "second, longer than the first\n", ""}) {
    ASSERT_TRUE(Replace("metrics.prom", text));
    EXPECT_EQ(ReadFile("metrics.prom"), text);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"metrics.prom", "other.txt"}));
  }
}

TEST(FileReplaceTest, MakesTheFileWhenItIsMissing) {
  TempFolder folder;
  EXPECT_EQ(FileReplaceProblem("new.prom"), "");
  ASSERT_TRUE(Replace("new.prom", "x 1\n"));
  EXPECT_EQ(ReadFile("new.prom"), "x 1\n");
}

TEST(FileReplaceTest, RefusesAMissingFolderOrAFolderWithTheReasonAndLeavesNothing) {
  TempFolder folder;
  std::string reason;
  EXPECT_FALSE(FileReplaceWhole("missing/metrics.prom", "x 1\n", reason));
  EXPECT_EQ(reason, "its folder is missing or takes no new files");
  fs::create_directory("taken");
  WriteFile("taken/inside", "");
  EXPECT_FALSE(FileReplaceWhole("taken", "x 1\n", reason));
  EXPECT_EQ(reason, "it is a folder");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"taken"}));
}

TEST(FileReplaceTest, AFailureAtTheRenameGivesItsReasonAndKeepsTheOldFile) {
  TempFolder folder;
  WriteFile("metrics.prom", "old\n");
  FileReplaceSetHook([](const std::string&) { return false; });
  std::string reason;
  EXPECT_FALSE(FileReplaceWhole("metrics.prom", "new\n", reason));
  FileReplaceSetHook(nullptr);
  EXPECT_EQ(reason, "the replacement was cut short");
  EXPECT_EQ(ReadFile("metrics.prom"), "old\n");
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"metrics.prom"}));
}

TEST(FileReplaceTest, AStaleNewFileOfItsOwnIsSweptAndNothingElse) {
  TempFolder folder;
  LeaveStaleNewFile("metrics.prom.0123456789abcdef.tmp");
  LeaveStaleNewFile("metrics.prom.0123456789abcdef-1.tmp");  // not a name of this scheme
  WriteFile("metrics.prom.fedcba9876543210.tmp", "");         // fresh: a replacement under way
  ASSERT_TRUE(Replace("metrics.prom", "x 1\n"));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"metrics.prom", "metrics.prom.0123456789abcdef-1.tmp",
                                                     "metrics.prom.fedcba9876543210.tmp"}));
}

TEST(FileReplaceTest, ALinkLeadsToTheFileThatIsReplacedAndStays) {
  TempFolder folder;
  fs::create_directory("shared");
  WriteFile("shared/metrics.prom", "old\n");
  std::error_code error;
  fs::create_symlink("shared/metrics.prom", "metrics.prom", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  ASSERT_TRUE(Replace("metrics.prom", "new\n"));
  EXPECT_TRUE(fs::is_symlink("metrics.prom"));
  EXPECT_EQ(ReadFile("shared/metrics.prom"), "new\n");
  EXPECT_EQ(FolderNames("shared"), (std::vector<std::string>{"metrics.prom"}));
}

TEST(FileReplaceTest, AReadOnlyFileIsRefusedAndKept) {
  TempFolder folder;
  WriteFile("metrics.prom", "old\n");
  fs::permissions("metrics.prom", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(FileReplaceProblem("metrics.prom"), "it is read-only");
  EXPECT_FALSE(Replace("metrics.prom", "new\n"));
  fs::permissions("metrics.prom", fs::perms::owner_all);
  EXPECT_EQ(ReadFile("metrics.prom"), "old\n");
}

// A dangling link is kept, and its file made where it points, relative to the
// link's own folder or absolute.
TEST(FileReplaceTest, ADanglingLinksFileIsMadeWhereItPointsAndTheLinkStays) {
  TempFolder folder;
  fs::create_directories("shared");
  fs::create_directories("links");
  const std::string absolute = (fs::current_path() / "shared" / "absolute.prom").string();
  const struct {
    std::string link, points, made;
  } cases[] = {
      {"links/relative.prom", "../shared/relative.prom", "shared/relative.prom"},
      {"absolute.prom", absolute, "shared/absolute.prom"},
      {"links/twice.prom", "relative.prom", "shared/relative.prom"},  // through the first link
  };
  for (const auto& c : cases) {
    fs::remove("shared/relative.prom");
    if (!MakeFollowedLink(c.points, c.link)) GTEST_SKIP() << "no followed links here";
    EXPECT_EQ(FileReplaceProblem(c.link), "") << c.link;
    ASSERT_TRUE(Replace(c.link, "x 1\n")) << c.link;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.link;
    EXPECT_EQ(fs::read_symlink(c.link).string(), c.points) << c.link;
    EXPECT_EQ(ReadFile(c.made), "x 1\n") << c.link;
  }
  EXPECT_EQ(FolderNames("shared"), (std::vector<std::string>{"absolute.prom", "relative.prom"}));
}

TEST(FileReplaceTest, ALinkToNoFileThatCanBeMadeIsRefusedWithItsReasonAndKept) {
  TempFolder folder;
  fs::create_directories("folder");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it points
    std::string reason;
  } cases[] = {
      {"a loop", {{"m.prom", "n.prom"}, {"n.prom", "m.prom"}}, "it is a link in a loop of links, which leads to no file"},
      {"itself", {{"m.prom", "m.prom"}}, "it is a link in a loop of links, which leads to no file"},
      {"a folder", {{"m.prom", "folder"}}, "it is a link to folder, which is a folder"},
      {"a missing folder", {{"m.prom", "gone/m.prom"}},
       "it is a link to gone/m.prom, whose folder is missing or takes no new files"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, points] : c.links) {
      if (!MakeFollowedLink(points, name) && name == c.links.front().first) GTEST_SKIP() << "no followed links here";
    }
    EXPECT_EQ(FileReplaceProblem("m.prom"), c.reason) << c.what;
    std::string reason;
    EXPECT_FALSE(FileReplaceWhole("m.prom", "x 1\n", reason)) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_EQ(fs::read_symlink("m.prom").string(), c.links.front().second) << c.what;
    for (const auto& link : c.links) fs::remove(link.first);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"folder"})) << c.what;
  }
}
