#include "platform/prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/prefs_internal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The format: reading, looking up, writing.

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeySeparator = " = ";
constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

PrefsSpan Span(std::size_t begin, std::size_t end) {
  return {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
}

// One line, without its line end, from begin to end.
void AddLine(PrefsFile& file, std::size_t begin, std::size_t end) {
  const std::string_view text = file.bytes;
  while (begin < end && IsBlank(text[begin])) ++begin;
  if (begin == end) return;
  const std::string_view line = text.substr(0, end);
  switch (text[begin]) {
    case ';': {
      ++begin;
      if (begin < end && text[begin] == ' ') ++begin;
      file.entries.push_back({PrefsEntryKind::Comment, Span(begin, end), {}});
      return;
    }
    case '[': {
      ++begin;
      const std::size_t close = std::min(line.find(']', begin), end);
      file.entries.push_back({PrefsEntryKind::Group, Span(begin, close), {}});
      return;
    }
    default: {
      const std::size_t equals = std::min(line.find('=', begin), end);
      std::size_t keyEnd = equals;
      while (keyEnd > begin && IsBlank(text[keyEnd - 1])) --keyEnd;
      std::size_t value = std::min(equals + 1, end);
      while (value < end && IsBlank(text[value])) ++value;
      file.entries.push_back({PrefsEntryKind::Key, Span(begin, keyEnd), Span(value, end)});
      return;
    }
  }
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Characters up to U+00FF become their byte, the others "?"; an invalid
// sequence counts as one character above U+00FF (see PrefsLookup).
std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // Continuation bytes needed and the range the first of them must lie in
    // (narrower after E0, ED, F0 and F4: no overlong forms, no surrogates,
    // nothing above U+10FFFF).
    int needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::uint32_t code = lead & (0x3Fu >> needed);
    int got = 0;
    while (got < needed && i < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i]);
      if (next < low || next > high) break;
      code = (code << 6) | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
      ++i;
      ++got;
    }
    const bool whole = needed > 0 && got == needed;
    out += whole && code <= 0xFF ? static_cast<char>(code) : '?';
  }
  return out;
}

// The first key equal to key above the first group header; -1 when none.
std::ptrdiff_t FindKey(const PrefsFile& file, std::string_view key) {
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    const PrefsEntry& entry = file.entries[i];
    if (entry.kind == PrefsEntryKind::Group) break;
    if (entry.kind == PrefsEntryKind::Key && SameIgnoringAsciiCase(PrefsText(file, entry.name), key)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

PrefsSpan Append(PrefsFile& file, std::string_view text) {
  const std::size_t begin = file.bytes.size();
  file.bytes += text;
  return Span(begin, file.bytes.size());
}

}  // namespace

PrefsFile PrefsParse(std::string bytes) {
  PrefsFile file;
  file.bytes = std::move(bytes);
  const std::string_view text = file.bytes;
  file.utf8 = text.starts_with(kByteOrderMark);
  std::size_t pos = file.utf8 ? kByteOrderMark.size() : 0;
  while (pos < text.size()) {
    if (IsLineEnd(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    AddLine(file, pos, end);
    pos = end;
  }
  return file;
}

std::string_view PrefsText(const PrefsFile& file, PrefsSpan span) {
  return std::string_view(file.bytes).substr(span.offset, span.size);
}

std::optional<std::string> PrefsLookup(const PrefsFile& file, std::string_view key) {
  const std::string fileKey = file.utf8 ? Latin1ToUtf8(key) : std::string(key);
  const std::ptrdiff_t index = FindKey(file, fileKey);
  if (index < 0) return std::nullopt;
  const std::string_view raw = PrefsText(file, file.entries[static_cast<std::size_t>(index)].value);
  if (!file.utf8) return std::string(Trimmed(raw));
  return std::string(Trimmed(Utf8ToLatin1(raw)));
}

bool PrefsSet(PrefsFile& file, std::string_view key, std::string_view value) {
  const std::string fileKey = file.utf8 ? Latin1ToUtf8(key) : std::string(key);
  const std::string fileValue = file.utf8 ? Latin1ToUtf8(value) : std::string(value);
  if (fileKey.size() + fileValue.size() > kMaxBytes - file.bytes.size()) return false;
  const PrefsSpan valueSpan = Append(file, fileValue);
  const std::ptrdiff_t index = FindKey(file, fileKey);
  if (index >= 0) {
    file.entries[static_cast<std::size_t>(index)].value = valueSpan;
    return true;
  }
  const auto firstGroup = std::find_if(file.entries.begin(), file.entries.end(), [](const PrefsEntry& e) {
    return e.kind == PrefsEntryKind::Group;
  });
  file.entries.insert(firstGroup, {PrefsEntryKind::Key, Append(file, fileKey), valueSpan});
  return true;
}

std::string PrefsFormat(const PrefsFile& file) {
  std::string out(file.utf8 ? kByteOrderMark : std::string_view());
  for (const PrefsEntry& entry : file.entries) {
    const std::string_view name = PrefsText(file, entry.name);
    switch (entry.kind) {
      case PrefsEntryKind::Group:
        out.append("[").append(name).append("]");
        break;
      case PrefsEntryKind::Comment:
        out.append(name.empty() ? ";" : "; ").append(name);
        break;
      case PrefsEntryKind::Key:
        out.append(name).append(kKeySeparator).append(PrefsText(file, entry.value));
        break;
    }
    out.append(kLineEnd);
  }
  // An 8-bit file that began with the mark would read back as UTF-8; a
  // leading blank keeps its first line as it is.
  if (!file.utf8 && std::string_view(out).starts_with(kByteOrderMark)) out.insert(0, " ");
  return out;
}

// ---------------------------------------------------------------------------
// The files on disk.

namespace {

// A settings file is a few lines; this bounds the memory a damaged or foreign
// one can take (up to one entry per two bytes), far above any hand-made file.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} << 20;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr const char* kNewFileSuffix = ".tmp";

struct CurrentFile {
  fs::path name;
  PrefsFile file;
  bool changed = false;
};

thread_local std::optional<CurrentFile> current;
thread_local PrefsReplaceHook replaceHook = nullptr;

// fopen's mode letters; on Windows the wide form, so that a name means the
// same file to std::filesystem and to the stream.
std::FILE* OpenFile(const fs::path& name, const char* mode) {
#ifdef _WIN32
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(name.c_str(), wideMode.c_str());
#else
  return std::fopen(name.c_str(), mode);
#endif
}

// The bytes must be on the disk before the rename makes them the file, or a
// cut power could leave the new name on an empty file.
bool FlushToDisk(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(stream)) == 0;
#else
  return fsync(fileno(stream)) == 0;
#endif
}

bool ReadWhole(const fs::path& name, std::string& bytes) {
  std::error_code error;
  // Only plain files: a folder, a dangling link, a pipe or a device is no
  // settings file, and a pipe or a device could block or never end.
  if (!fs::is_regular_file(fs::status(name, error))) return false;
  const std::uintmax_t size = fs::file_size(name, error);
  if (error || size > kMaxFileBytes) return false;
  std::FILE* in = OpenFile(name, "rb");
  if (in == nullptr) return false;
  bytes.clear();
  char chunk[kReadChunk];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && bytes.size() <= kMaxFileBytes) {
    bytes.append(chunk, got);
  }
  const bool complete = std::ferror(in) == 0 && bytes.size() <= kMaxFileBytes;
  std::fclose(in);
  return complete;
}

// A link is followed, so that the file it names gets the new content and the
// link stays; a dangling link is replaced like a missing file.
fs::path ReplaceTarget(const fs::path& name) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(name, error))) {
    fs::path target = fs::canonical(name, error);
    if (!error) return target;
  }
  return name;
}

bool HasWriteBit(fs::perms perms) {
  return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
         fs::perms::none;
}

// A rename needs only the folder's permission, so the file's own is checked
// here. The mode bits are looked at directly because the kernel lets root
// write anyway; on Windows they show the read-only attribute. Opening the file
// for writing adds the system's own verdict: access lists, other users'
// files, and a file another program holds open against writing.
bool CanReplace(const fs::path& target) {
  std::error_code error;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const fs::file_status folderStatus = fs::status(folder, error);
  if (!fs::is_directory(folderStatus)) return false;
#ifndef _WIN32
  // Windows ignores the read-only attribute of folders (the shell sets it on
  // customised ones); there creating the new file tells.
  if (!HasWriteBit(folderStatus.permissions())) return false;
#endif
  const fs::file_status fileStatus = fs::status(target, error);
  if (fileStatus.type() == fs::file_type::not_found) return true;
  if (!fs::is_regular_file(fileStatus) || !HasWriteBit(fileStatus.permissions())) return false;
  std::FILE* probe = OpenFile(target, "r+b");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

bool WriteNewFile(const fs::path& name, const std::string& bytes) {
  std::FILE* out = OpenFile(name, "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  written = FlushToDisk(out) && written;
  return std::fclose(out) == 0 && written;
}

bool ReplaceWith(const fs::path& target, const std::string& bytes) {
  if (!CanReplace(target)) return false;
  fs::path newFile = target;
  newFile += kNewFileSuffix;
  std::error_code error;
  const fs::file_status old = fs::status(target, error);
  // A leftover of an earlier run, or a link someone put there: never write
  // through it.
  if (!fs::is_directory(fs::symlink_status(newFile, error))) fs::remove(newFile, error);
  if (!WriteNewFile(newFile, bytes)) {
    // Remove what was created; a folder of that name stays.
    if (fs::is_regular_file(fs::symlink_status(newFile, error))) fs::remove(newFile, error);
    return false;
  }
  bool replaced = true;
  if (fs::exists(old)) {
    fs::permissions(newFile, old.permissions(), error);
  }
  if (replaceHook != nullptr) replaced = replaceHook(newFile);
  if (replaced) {
    fs::rename(newFile, target, error);
    replaced = !error;
  }
  if (!replaced) fs::remove(newFile, error);
  return replaced;
}

}  // namespace

void PrefsSetReplaceHook(PrefsReplaceHook hook) { replaceHook = hook; }

bool PrefsCreate(const std::string& name) {
  PrefsClose();
  if (!CanReplace(ReplaceTarget(name))) return false;
  // Changed from the start: the file is made anew even when nothing is written.
  current = CurrentFile{name, PrefsFile{}, true};
  return true;
}

bool PrefsOpen(const std::string& name) {
  PrefsClose();
  std::string bytes;
  const bool read = ReadWhole(name, bytes);
  current = CurrentFile{name, read ? PrefsParse(std::move(bytes)) : PrefsFile{}, false};
  return read;
}

std::string PrefsReadString(const std::string& key, const std::string& fallback) {
  if (!current) return fallback;
  std::optional<std::string> value = PrefsLookup(current->file, key);
  return value ? *std::move(value) : fallback;
}

bool PrefsWriteString(const std::string& key, const std::string& value) {
  if (!current || !PrefsSet(current->file, key, value)) return false;
  current->changed = true;
  return true;
}

bool PrefsClose() {
  if (!current) return false;
  bool closed = true;
  if (current->changed) closed = ReplaceWith(ReplaceTarget(current->name), PrefsFormat(current->file));
  current.reset();
  return closed;
}
