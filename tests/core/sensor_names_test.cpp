#include "reader/sensor_names.h"

#include <gtest/gtest.h>

#include "reader/round.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kCode = "288D7C6B5A010023";
constexpr const char* kOther = "2801000000000029";

struct NamesCase {
  const char* what;
  std::string text;
  SensorNames names;  // when it reads
  std::string error;  // when it does not: the whole message
};

}  // namespace

TEST(SensorNamesTest, ReadsAFileOrNamesItsBadLine) {
  const NamesCase cases[] = {
      {"a name with spaces and UTF-8, a comment, blank lines",
       std::string("# where each one is\n\n") + kCode + "   Погреб у  двери #2  \r\n",
       {{kCode, "Погреб у  двери #2"}}, ""},
      {"two sensors, lower case, tabs", std::string("288d7c6b5a010023\tCellar\n") + kOther + " Attic",
       {{kCode, "Cellar"}, {kOther, "Attic"}}, ""},
      {"nothing but comments", "#\n   # none\n", {}, ""},
      {"a code without its name", std::string(kCode) + "  \n", {}, std::string("names.txt:1: ") + kCode + " has no name"},
      {"a CRC that fails", "288D7C6B5A010024 Cellar\n", {}, "names.txt:1: '288D7C6B5A010024' is no ROM code (16 hexadecimal digits, its CRC last)"},
      {"named twice", std::string(kCode) + " A\n" + kCode + " B\n", {}, std::string("names.txt:2: ") + kCode + " is named twice"},
      {"a control byte", std::string(kCode) + " bell\a\n", {}, std::string("names.txt:1: the name of ") + kCode + " holds a control character or is not UTF-8"},
      {"a UTF-8 byte-order mark, as Notepad saves", std::string("\xEF\xBB\xBF") + kCode + " Cellar\r\n",
       {{kCode, "Cellar"}}, ""},
      {"UTF-16, little-endian", std::string("\xFF\xFE" "2\0" "8\0", 6), {}, "names.txt is in UTF-16: save it as UTF-8"},
      {"UTF-16, big-endian", std::string("\xFE\xFF\0" "2\0" "8", 6), {}, "names.txt is in UTF-16: save it as UTF-8"},
      {"UTF-32, little-endian", std::string("\xFF\xFE\0\0" "2\0\0\0", 8), {}, "names.txt is in UTF-32: save it as UTF-8"},
      {"a byte-order mark past the start is no code's", std::string(kCode) + " A\n\xEF\xBB\xBF" + kOther + " B\n", {},
       std::string("names.txt:2: '\xEF\xBB\xBF") + kOther + "' is no ROM code (16 hexadecimal digits, its CRC last)"},
      {"a control byte in a code is shown", "28\x1b[2J Cellar\n", {},
       "names.txt:1: '28\\x1B[2J' is no ROM code (16 hexadecimal digits, its CRC last)"},
      {"not UTF-8", std::string(kCode) + " caf\xE9\n", {}, std::string("names.txt:1: the name of ") + kCode + " holds a control character or is not UTF-8"},
  };
  for (const NamesCase& c : cases) {
    SensorNames names;
    std::string error;
    const bool read = ParseNamesText(c.text, "names.txt", names, error);
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(read, c.error.empty()) << c.what;
    if (read) {
      EXPECT_EQ(names, c.names) << c.what;
    }
  }
}

TEST(SensorNamesTest, ABadLineIsNamedByItsNumberCommentsAndBlanksCounted) {
  SensorNames names;
  std::string error;
  EXPECT_FALSE(ParseNamesText(std::string("# names\n\n") + kCode + " Cellar\nnonsense\n", "n", names,
                              error));
  EXPECT_EQ(error, "n:4: 'nonsense' is no ROM code (16 hexadecimal digits, its CRC last)");
}

TEST(SensorNamesTest, NameOption) {
  SensorNames names;
  std::string error;
  ASSERT_TRUE(ParseNameOption("288d7c6b5a010023=Cellar door", names, error)) << error;
  EXPECT_EQ(names, (SensorNames{{kCode, "Cellar door"}}));
  EXPECT_FALSE(ParseNameOption("Cellar", names, error));
  EXPECT_EQ(error, "--name takes CODE=NAME, not 'Cellar'");
  EXPECT_FALSE(ParseNameOption(std::string(kOther) + "=", names, error));
  EXPECT_EQ(error, std::string("--name: ") + kOther + " has no name");
}

// --name stands before the --names file: a code named in both keeps the
// name of the command line, at the start and at every reload, and the
// file's other names come in beside it. A file that no longer reads leaves
// the names as they were.
TEST(SensorNamesTest, TheCommandLinesNameStandsBeforeTheFiles) {
  const TempFolder folder;
  WriteFile("names", std::string(kCode) + " From the file\n" + kOther + " Attic\n");
  ReaderOptions options;
  options.namesFile = "names";
  std::string error;
  ASSERT_TRUE(ParseNameOption(std::string(kCode) + "=Cellar", options.names, error)) << error;
  RunContext context(options, "COM3");

  ASSERT_TRUE(LoadSensorNames(context, error)) << error;
  EXPECT_EQ(context.names, (SensorNames{{kCode, "Cellar"}, {kOther, "Attic"}}));

  WriteFile("names", std::string(kCode) + " Renamed\n" + kOther + " Loft\n");
  ASSERT_TRUE(LoadSensorNames(context, error)) << error;
  EXPECT_EQ(context.names, (SensorNames{{kCode, "Cellar"}, {kOther, "Loft"}}));

  WriteFile("names", "nonsense\n");
  EXPECT_FALSE(LoadSensorNames(context, error));
  EXPECT_EQ(error, "names:1: 'nonsense' is no ROM code (16 hexadecimal digits, its CRC last)");
  EXPECT_EQ(context.names, (SensorNames{{kCode, "Cellar"}, {kOther, "Loft"}}));
}
