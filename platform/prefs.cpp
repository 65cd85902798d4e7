#include "platform/prefs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/blank_text.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/prefs_internal.h"
#include "platform/utf8.h"

// ---------------------------------------------------------------------------
// The format: reading, looking up, writing.

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeySeparator = " = ";
constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = DecodeUtf8At(utf8, i);
    out += c.valid && c.code <= 0xFF ? static_cast<char>(c.code) : '?';
    i += c.length;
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
  if (!file.utf8) return std::string(TrimBlanks(raw));
  return std::string(TrimBlanks(Utf8ToLatin1(raw)));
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
  if (!file.utf8 && std::string_view(out).starts_with(kByteOrderMark)) out.insert(out.begin(), ' ');
  return out;
}

// ---------------------------------------------------------------------------
// The files on disk.

namespace {

// A settings file is a few lines; this bounds the memory a damaged or foreign
// one can take (up to one entry per two bytes), far above any hand-made file.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

struct CurrentFile {
  std::string name;
  PrefsFile file;
  bool changed = false;
};

// Plain pointers on purpose: under MinGW's emulated thread-local storage the
// destructor of a thread_local object may run after its storage is gone, and
// crash the thread's exit. PrefsClose frees the file; a thread that ends with
// its file still open leaks it.
thread_local CurrentFile* current = nullptr;

// Makes file the thread's current one, in place of none.
void MakeCurrent(std::string name, PrefsFile file, bool changed) {
  current = new CurrentFile{std::move(name), std::move(file), changed};
}

}  // namespace

void PrefsSetReplaceHook(PrefsReplaceHook hook) { FileReplaceSetHook(hook); }

bool PrefsCreate(const std::string& name) {
  PrefsClose();
  if (!FileReplaceProblem(name).empty()) return false;
  // Changed from the start: the file is made anew even when nothing is written.
  MakeCurrent(name, PrefsFile{}, true);
  return true;
}

bool PrefsOpen(const std::string& name) {
  PrefsClose();
  std::string bytes;
  const bool read = FileReadWhole(name, kMaxFileBytes, bytes);
  MakeCurrent(name, read ? PrefsParse(std::move(bytes)) : PrefsFile{}, false);
  return read;
}

std::string PrefsReadString(const std::string& key, const std::string& fallback) {
  if (current == nullptr) return fallback;
  std::optional<std::string> value = PrefsLookup(current->file, key);
  return value ? *std::move(value) : fallback;
}

bool PrefsWriteString(const std::string& key, const std::string& value) {
  if (current == nullptr || !PrefsSet(current->file, key, value)) return false;
  current->changed = true;
  return true;
}

bool PrefsClose() {
  const std::unique_ptr<CurrentFile> closing(std::exchange(current, nullptr));
  if (!closing) return false;
  if (!closing->changed) return true;
  std::string reason;
  return FileReplaceWhole(closing->name, PrefsFormat(closing->file), reason);
}
