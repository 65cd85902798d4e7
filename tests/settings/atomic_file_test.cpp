/*
 * Checks that RewriteFileAtomically replaces or makes a file, and that the tested successes and
 * failures leave no extra name in the folder. Each test makes its TempFolder before it uses
 * relative names.
 */
#include "reader/atomic_file.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

TEST(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporaryBehind) {
  TempFolder folder;
  WriteFile("metrics.prom", "old\n");
  WriteFile("other.txt", "untouched\n");
  // The last text is shorter than the one before, so bytes left over from older content would
  // show.
  for (const char* text : {"first\n", "second, longer than the first\n", ""}) {
    ASSERT_TRUE(RewriteFileAtomically("metrics.prom", text));
    EXPECT_EQ(ReadFile("metrics.prom"), text);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"metrics.prom", "other.txt"}));
  }
}

TEST(AtomicFileTest, MakesTheFileWhenItIsMissing) {
  TempFolder folder;
  ASSERT_TRUE(RewriteFileAtomically("new.prom", "x 1\n"));
  EXPECT_EQ(ReadFile("new.prom"), "x 1\n");
}

TEST(AtomicFileTest, FailsInAMissingFolderOrOverAFolderAndLeavesNothing) {
  TempFolder folder;
  EXPECT_FALSE(RewriteFileAtomically("missing/metrics.prom", "x 1\n"));
  std::filesystem::create_directory("taken");
  WriteFile("taken/inside", "");
  EXPECT_FALSE(RewriteFileAtomically("taken", "x 1\n"));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"taken"}));
}
