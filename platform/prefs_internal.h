#pragma once
// The preferences file in memory, and the one seam tests use. The program
// itself calls only prefs.h; the tests and the reader's fuzz target come here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class PrefsEntryKind : std::uint8_t { Group, Comment, Key };

// A run of PrefsFile::bytes. Offsets instead of strings: a damaged file of
// two-byte lines makes an entry per two bytes, and this keeps each at 20 bytes.
struct PrefsSpan {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// One line of the file, in file order.
struct PrefsEntry {
  PrefsEntryKind kind;
  PrefsSpan name;   // the group name, the comment text or the key
  PrefsSpan value;  // keys only: the bytes after "=", leading blanks skipped
};

struct PrefsFile {
  // The file as read (a byte-order mark included), then the keys and values
  // written since; entries point into it.
  std::string bytes;
  std::vector<PrefsEntry> entries;
  // The file began with a UTF-8 byte-order mark: keys and values in bytes are
  // UTF-8, and the file is written back with the mark.
  bool utf8 = false;
};

// Splits a whole file (under 4 GiB) into its entries.
PrefsFile PrefsParse(std::string bytes);

std::string_view PrefsText(const PrefsFile& file, PrefsSpan span);

// The value of the first key equal to key (A-Z and a-z alike) above the first
// group header, as 8-bit bytes with leading and trailing blanks removed.
// In a UTF-8 file, characters above U+00FF become "?", and so does each
// invalid sequence: a byte that cannot start a character, or the longest
// start of a character that breaks off (the "maximal subpart" that Unicode
// replaces by U+FFFD); decoding resumes at the byte that broke it off.
std::optional<std::string> PrefsLookup(const PrefsFile& file, std::string_view key);

// Sets the value of that key, or adds the key above the first group header.
// False when the file would outgrow its 32-bit offsets.
bool PrefsSet(PrefsFile& file, std::string_view key, std::string_view value);

// The file's bytes: every entry as one line ending in CR LF.
std::string PrefsFormat(const PrefsFile& file);

// Called on this thread with the name of the fully written new file just
// before it replaces the old one; false stands for a failure at that moment
// (a full disk, a crash). nullptr removes it. Tests only.
using PrefsReplaceHook = bool (*)(const std::string& newFile);
void PrefsSetReplaceHook(PrefsReplaceHook hook);
