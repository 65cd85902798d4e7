#include "reader/atomic_file.h"

#include <cstdint>
#include <random>

#include "platform/file.h"

namespace {

// Names already taken (by a crashed run, or another writer of the same file)
// are skipped; this many in a row means something else is wrong.
constexpr int kNameAttempts = 16;

// Unique across processes by the random part, within one by the counter.
// The suffix ends in .tmp: collectors read only their own extension (.prom).
std::string TemporaryName(const std::string& name) {
  static const std::uint64_t processPart = [] {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  static std::uint64_t counter = 0;
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (std::uint64_t value = processPart; value != 0; value >>= 4) suffix += kHex[value & 0xF];
  return name + '.' + suffix + '-' + std::to_string(++counter) + ".tmp";
}

}  // namespace

bool RewriteFileAtomically(const std::string& name, const std::string& bytes) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temporary = TemporaryName(name);
    const NewFile result = FileWriteNew(temporary, bytes);
    if (result == NewFile::NameTaken) continue;
    if (result == NewFile::Failed) return false;
    if (FileReplace(temporary, name)) return true;
    FileRemove(temporary);
    return false;
  }
  return false;
}
