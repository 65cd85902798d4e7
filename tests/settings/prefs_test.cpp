/*
 * Checks how a settings file of "key = value" lines is read and written back. PrefsOpen or
 * PrefsCreate makes a file the current one of the calling thread, PrefsReadString and
 * PrefsWriteString work on it, and PrefsClose ends its use; the write tests look at the file after
 * that call. Tables of cases cover the format, hostile sizes and bytes, and the layout after a
 * write. Single tests cover folders, links, devices, threads and names beyond ASCII.
 */
#include "platform/prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/prefs_internal.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Tells an absent key from an empty value.
const std::string kAbsent = "<absent>";
// The UTF-8 byte order mark. At the very start of a file it makes the text UTF-8; without it, or
// anywhere else, the bytes count as 8-bit text.
const std::string kBom = "\xEF\xBB\xBF";

struct ReadCase {
  const char* name;
  // A std::string and not a char pointer, because some cases hold NUL bytes; their literals need
  // the s suffix to keep what follows the NUL.
  std::string content;
  std::string key;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  // Becomes part of the test's name, so names must be unique within a table and made of letters,
  // digits or underscores.
  return info.param.name;
}

// Opens the file, reads key and closes it again; the file must stay as it was.
std::string ReadKey(const std::string& content, const std::string& key) {
  WriteFile("Setting.ini", content);
  PrefsOpen("Setting.ini");
  std::string value = PrefsReadString(key, kAbsent);
  PrefsClose();
  EXPECT_EQ(ReadFile("Setting.ini"), content) << "reading changed the file";
  return value;
}

class PrefsRead : public testing::TestWithParam<ReadCase> {
  // Made before the test body runs and destroyed after it, so each case works in a folder of its
  // own.
  TempFolder folder_;
};

TEST_P(PrefsRead, GivesTheValueTheRulesGive) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(ReadKey(c.content, c.key), c.expected);
}

// The rules behind the table: a line splits at its first "=", spaces and tabs around key and value
// are dropped, and the first matching key wins. A line starting with ";" is skipped, and one
// starting with "[" ends the search. So "Port = a = b ; c" gives "a = b ; c". After a byte order
// mark, text is decoded to one byte per character: C3 A9 becomes E9, and a character above U+00FF
// becomes "?". In "BrokenOff", E2 82 is one started character and gives one "?", then x, then F0
// 9F 98 gives another.
INSTANTIATE_TEST_SUITE_P(
    Format, PrefsRead,
    testing::Values(
        ReadCase{"Plain", "Port = COM3\r\n", "Port", "COM3"},
        ReadCase{"KeyCaseIgnored", "pORT=COM3", "Port", "COM3"},
        ReadCase{"EmptyValueIsNotAbsent", "Port = \r\n", "Port", ""},
        ReadCase{"WithoutEqualsIsEmpty", "  Port \t", "Port", ""},
        ReadCase{"BlanksAroundEverything", "\t Port \t=\t  CO M3 \t \r\n", "Port", "CO M3"},
        ReadCase{"OtherWhitespaceIsNoBlank", "\vPort = COM3\r\nPort = x\f\r\n", "Port", "x\f"},
        ReadCase{"FirstKeyWinsEvenEmpty", "Port =\r\nPort = COM4\r\n", "Port", ""},
        ReadCase{"WholeKeyCompared", "Portx = 1\r\nPor = 2\r\nPort = 3", "Port", "3"},
        ReadCase{"OnlyFirstEqualsSeparates", "Port = a = b ; c\r\n", "Port", "a = b ; c"},
        ReadCase{"KeyWithBlanksInside", "Speed Limit = 9600", "speed limit", "9600"},
        ReadCase{"EmptyKey", "= COM3\r\n", "", "COM3"},
        ReadCase{"CommentSkipped", "; Port = COM1\r\n  ;Port = COM2\r\nPort = COM3", "Port", "COM3"},
        ReadCase{"CommentsOnly", ";a\r\n; b\r\n", "Port", kAbsent},
        ReadCase{"Empty", "", "Port", kAbsent},
        ReadCase{"GroupEndsLookup", "[Serial]\r\nPort = COM3\r\n", "Port", kAbsent},
        ReadCase{"KeyAboveGroupFound", "Port = COM3\r\n[Serial]\r\nPort = COM4\r\n", "Port", "COM3"},
        ReadCase{"GroupWithoutBracketEndsLookup", " [Serial\r\nPort = COM3", "Port", kAbsent},
        ReadCase{"BracketInsideKeyIsNoGroup", "a[b] = 1\r\nPort = COM3", "Port", "COM3"},
        ReadCase{"OnlyCr", "\r\r\r", "Port", kAbsent},
        ReadCase{"CrOnlyLineEnds", "\r;x\rPort = COM3\rPort = COM4", "Port", "COM3"},
        ReadCase{"RunsOfLineEnds", "\n\r\n\r\r\n  \t\n\r\nPort = COM3\n\n", "Port", "COM3"},
        ReadCase{"NoFinalLineEnd", "Port = COM3", "Port", "COM3"},
        ReadCase{"ValueStopsAtLineEnd", "Port = \r\nCOM3\r\n", "Port", ""},
        ReadCase{"NulBytesAreBytes", "\0\r\nPort = CO\0M3 \r\n"s, "Port", "CO\0M3"s},
        ReadCase{"NulInKey", "\0Port = COM1\r\nPort = COM3"s, "Port", "COM3"},
        // Only A-Z and a-z fold: not "@" and "`", not Latin-1 letters.
        ReadCase{"NoCaseFoldingBeyondAscii", "a`b = 1\r\n\xC0 = 2\r\n", "a@b", kAbsent},
        ReadCase{"NoLatin1CaseFolding", "\xC0 = 2\r\n", "\xE0", kAbsent},
        ReadCase{"EightBitKey", "\xC0 = 2\r\n", "\xC0", "2"},
        ReadCase{"EightBitValueAsIs", "Port = \xC3\xA9\xFF\r\n", "Port", "\xC3\xA9\xFF"},
        ReadCase{"BomSkipped", kBom + "Port = COM3\r\n", "Port", "COM3"},
        ReadCase{"BomThenGroup", kBom + "[Serial]\r\nPort = COM3\r\n", "Port", kAbsent},
        ReadCase{"BomOnly", kBom, "Port", kAbsent},
        ReadCase{"PartOfBomIsAKey", "\xEF\xBBPort = COM3\r\nPort = COM4", "Port", "COM4"},
        ReadCase{"BomLaterIsBytes", "Port = " + kBom + "x", "Port", kBom + "x"},
        ReadCase{"Utf8Latin1", kBom + "Port = \xC3\xA9t\xC3\xA9", "Port", "\xE9t\xE9"},
        ReadCase{"Utf8AboveFF", kBom + "Port = \xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80!", "Port", "???" "!"},
        ReadCase{"Utf8KeyEncoded", kBom + "\xC3\xA9 = 1\r\n\xE9 = 2\r\n", "\xE9", "1"},
        ReadCase{"Utf8TrimAfterDecoding", kBom + "Port =\t \xC2\xA0" "COM3 \t", "Port", "\xA0" "COM3"},
        // Invalid UTF-8: one "?" per byte that cannot start a character and per
        // broken-off start of one.
        ReadCase{"InvalidLeadBytes", kBom + "Port = A\x80\xBF\xC0\xC1\xF5\xFF" "B", "Port", "A??????B"},
        ReadCase{"OverlongForms", kBom + "Port = \xC0\xAF\xE0\x80\xAF", "Port", "?????"},
        ReadCase{"Surrogate", kBom + "Port = \xED\xA0\x80", "Port", "???"},
        ReadCase{"AboveU10FFFF", kBom + "Port = \xF4\x90\x80\x80", "Port", "????"},
        ReadCase{"BrokenOff", kBom + "Port = \xE2\x82x\xF0\x9F\x98", "Port", "?x?"},
        ReadCase{"BrokenOffByLineEnd", kBom + "Port = \xC3\r\n\xA9", "Port", "?"}),
    CaseName<ReadCase>);

// Built at run time: large files, and bytes from a fixed generator.
struct BadInputCase {
  const char* name;
  // A function, so that a file of many megabytes exists only while its case runs and not for as
  // long as the table does.
  std::function<std::string()> content;
  std::string expected;
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Any bytes but "[", so that no line can be a group header.
std::string Garbage(std::size_t size) {
  // The fixed seed makes a failure repeatable with the same standard library. The distribution may
  // turn the same random numbers into other bytes in another library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    do c = static_cast<char>(byte(random));
    while (c == '[');
  }
  return bytes;
}

// Appends whole pieces, so the result can be longer than size: a piece of 3 bytes and a size of 4
// give 6. The piece must not be empty, or the loop would not end.
std::string Repeated(const std::string& piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

class PrefsBadInput : public testing::TestWithParam<BadInputCase> {
  TempFolder folder_;
};

TEST_P(PrefsBadInput, GivesTheValueTheRulesGive) {
  const BadInputCase& c = GetParam();
  const std::string value = ReadKey(c.content(), "Port");
  // The sizes are compared first and the texts inside EXPECT_TRUE, so that a failure prints two
  // numbers and 80 bytes instead of a megabyte.
  EXPECT_EQ(value.size(), c.expected.size());
  EXPECT_TRUE(value == c.expected) << value.substr(0, 80);
}

// Starts with a line end to finish whatever line comes before it, so that Port stands at the start
// of a line of its own.
const std::string kTail = "\r\nPort = COM7\r\n";

// The line "Port = COM7" with its CR and LF takes 13 bytes. Adding 16 MiB - 13 line feeds makes a
// file of exactly 16 MiB, and 16 MiB - 12 makes it one byte longer.
INSTANTIATE_TEST_SUITE_P(
    Files, PrefsBadInput,
    testing::Values(
        BadInputCase{"TenMiBOfShortLines", [] { return Repeated("a\n", 10 * kMiB) + kTail; }, "COM7"},
        BadInputCase{"TenMiBOfGarbage", [] { return Garbage(10 * kMiB) + kTail; }, "COM7"},
        BadInputCase{"GarbageAfterBom", [] { return kBom + Garbage(kMiB) + kTail; }, "COM7"},
        BadInputCase{"OneMiBValue", [] { return "Port = " + std::string(kMiB, 'x'); }, std::string(kMiB, 'x')},
        BadInputCase{"OneMiBInvalidUtf8Value",
                     [] { return kBom + "Port = " + std::string(kMiB, '\x80') + "\r\n"; },
                     std::string(kMiB, '?')},
        BadInputCase{"OneMiBOfBlanks", [] { return Repeated(" \t", kMiB) + kTail; }, "COM7"},
        BadInputCase{"OneMiBKeyWithoutEquals", [] { return std::string(kMiB, 'P') + kTail; }, "COM7"},
        BadInputCase{"OneMiBOfEquals", [] { return std::string(kMiB, '=') + kTail; }, "COM7"},
        BadInputCase{"OneMiBGroupWithoutBracket", [] { return "[" + std::string(kMiB, 'g') + kTail; }, kAbsent},
        // The size limit: 16 MiB is read, one byte more is not.
        BadInputCase{"SixteenMiB", [] { return "Port = COM7\r\n" + std::string(16 * kMiB - 13, '\n'); }, "COM7"},
        BadInputCase{"OverSixteenMiB", [] { return "Port = COM7\r\n" + std::string(16 * kMiB - 12, '\n'); },
                     kAbsent}),
    CaseName<BadInputCase>);

class PrefsFiles : public testing::Test {
  TempFolder folder_;
};

TEST_F(PrefsFiles, FolderOfThatNameReadsAsMissing) {
  fs::create_directory("Setting.ini");
  EXPECT_FALSE(PrefsOpen("Setting.ini"));
  // After a failed open a lookup still works and gives the default.
  EXPECT_EQ(PrefsReadString("Port", kAbsent), kAbsent);
  PrefsClose();
  EXPECT_TRUE(fs::is_directory("Setting.ini"));
}

TEST_F(PrefsFiles, MissingFileIsNotCreated) {
  EXPECT_FALSE(PrefsOpen("Setting.ini"));
  EXPECT_EQ(PrefsReadString("Port", kAbsent), kAbsent);
  PrefsClose();
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(PrefsFiles, LinksAreFollowedWhenReading) {
  WriteFile("real.ini", "Port = COM5\r\n");
  std::error_code error;
  fs::create_symlink("nowhere.ini", "dangling.ini", error);
  // One error code serves both links: the second is tried only if the first was made, and a
  // failure of either skips the test.
  if (!error) fs::create_symlink("real.ini", "Setting.ini", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  PrefsOpen("dangling.ini");
  EXPECT_EQ(PrefsReadString("Port", kAbsent), kAbsent);
  // Opened without closing the dangling link first, so the new file has to take the place of the
  // old state.
  PrefsOpen("Setting.ini");
  EXPECT_EQ(PrefsReadString("Port", kAbsent), "COM5");
  PrefsClose();
}

TEST_F(PrefsFiles, EndlessDeviceIsNotRead) {
  std::error_code error;
  if (!fs::exists("/dev/zero", error)) GTEST_SKIP() << "no /dev/zero";
  fs::create_symlink("/dev/zero", "Setting.ini", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  // A read of /dev/zero never comes to an end of file, so the open has to refuse it.
  EXPECT_FALSE(PrefsOpen("Setting.ini"));
  EXPECT_EQ(PrefsReadString("Port", kAbsent), kAbsent);
  PrefsClose();
}

TEST_F(PrefsFiles, EachThreadHasItsOwnCurrentFile) {
  WriteFile("a.ini", "Port = COM1\r\n");
  WriteFile("b.ini", "Port = COM2\r\n");
  PrefsOpen("a.ini");
  std::string before;
  std::string own;
  // The thread starts with no current file although a.ini is open in this one. It is joined at
  // once, so the two threads never touch the strings at the same time.
  std::thread([&] {
    before = PrefsReadString("Port", kAbsent);
    PrefsOpen("b.ini");
    own = PrefsReadString("Port", kAbsent);
    PrefsClose();
  }).join();
  EXPECT_EQ(before, kAbsent);
  EXPECT_EQ(own, "COM2");
  // Opening and closing b.ini in the other thread must leave this thread's file open and
  // unchanged.
  EXPECT_EQ(PrefsReadString("Port", kAbsent), "COM1");
  PrefsClose();
}

std::string AsUtf8(const fs::path& path) {
  // In C++20 u8string gives char8_t, which does not convert to std::string, so the bytes are
  // copied one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Names are UTF-8, and the folder that must take the new file is the one in
// the name: relative or absolute (on Windows with a drive and backslashes).
TEST_F(PrefsFiles, NamesLeadThroughFoldersBeyondAscii) {
  const fs::path folder(u8"\u0422\u0435\u0441\u0442");  // "Тест"
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path file = folder / "Setting.ini";
  for (const std::string& name : {AsUtf8(file), AsUtf8(fs::absolute(file))}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(PrefsCreate(name));
    EXPECT_TRUE(PrefsWriteString("Port", "COM3"));
    EXPECT_TRUE(PrefsClose());
    EXPECT_EQ(ReadFile(file), "Port = COM3\r\n");
    // Nothing but the finished file may be in the folder named in the path, so a leftover
    // temporary file would fail here.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"Setting.ini"});
    EXPECT_TRUE(PrefsOpen(name));
    EXPECT_EQ(PrefsReadString("Port", kAbsent), "COM3");
    PrefsClose();
    // The absolute name leads to the same file, so it is removed to let the second round start
    // without one, as the first did.
    fs::remove(file);
  }
}

TEST_F(PrefsFiles, WritesWithoutCurrentFileAreDropped) {
  EXPECT_FALSE(PrefsWriteString("Port", "COM3"));
  EXPECT_FALSE(PrefsClose());
  EXPECT_TRUE(FolderNames().empty());
}

// A file that was opened, changed and closed keeps its other lines in order;
// a new key goes above the first group, where a lookup finds it.
struct WriteBackCase {
  const char* name;
  std::string before;
  // Keys and values are 8-bit text here too, even for a UTF-8 file: E9 is passed in and C3 A9
  // stands in the file.
  std::vector<std::pair<std::string, std::string>> writes;
  std::string after;
};

void PrintTo(const WriteBackCase& c, std::ostream* out) { *out << c.name; }

class PrefsWriteBack : public testing::TestWithParam<WriteBackCase> {
  TempFolder folder_;
};

TEST_P(PrefsWriteBack, KeepsTheOtherLines) {
  const WriteBackCase& c = GetParam();
  WriteFile("Setting.ini", c.before);
  PrefsOpen("Setting.ini");
  // The result is checked twice: byte for byte in the closed file, and by reading each key back
  // after a new open.
  for (const auto& [key, value] : c.writes) EXPECT_TRUE(PrefsWriteString(key, value));
  EXPECT_TRUE(PrefsClose());
  EXPECT_EQ(ReadFile("Setting.ini"), c.after);
  PrefsOpen("Setting.ini");
  for (const auto& [key, value] : c.writes) EXPECT_EQ(PrefsReadString(key, kAbsent), value);
  PrefsClose();
}

// In "EightBit" the value of port is replaced while the key keeps its spelling, and the new key
// Speed goes above the group, whose own Port stays COM9. Saved lines take one form: "; note", "key
// = value", a closing bracket and CR LF. In "EightBitStartingLikeAMark" the empty first line goes,
// which would put the mark's bytes at the start of the file and turn it into UTF-8; the space
// before them prevents that, and reading drops it as a blank. In the last case the text after the
// group's bracket is dropped.
INSTANTIATE_TEST_SUITE_P(
    Format, PrefsWriteBack,
    testing::Values(
        WriteBackCase{"EightBit",
                      ";note\n;\n\tport=COM1 \r\n[Serial \r\nPort = COM9",
                      {{"Port", "COM3"}, {"Speed", "9600"}},
                      "; note\r\n;\r\nport = COM3\r\nSpeed = 9600\r\n[Serial ]\r\nPort = COM9\r\n"},
        // The mark's bytes after a line end are 8-bit text, and stay so.
        WriteBackCase{"EightBitStartingLikeAMark",
                      "\r\n" + kBom + "x = 1",
                      {{"Port", "COM3"}},
                      " " + kBom + "x = 1\r\nPort = COM3\r\n"},
        WriteBackCase{"Utf8StaysUtf8",
                      kBom + "[G] tail\r\nName = x",
                      {{"Name", "\xE9"}},
                      kBom + "Name = \xC3\xA9\r\n[G]\r\nName = x\r\n"}),
    CaseName<WriteBackCase>);

}  // namespace
