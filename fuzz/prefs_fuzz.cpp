// Any bytes as a whole Setting.ini: reading must not crash, hang or read out
// of bounds, and what is read must survive being written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/prefs_internal.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

bool SameEntries(const PrefsFile& a, const PrefsFile& b) {
  if (a.utf8 != b.utf8 || a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const PrefsEntry& x = a.entries[i];
    const PrefsEntry& y = b.entries[i];
    if (x.kind != y.kind || PrefsText(a, x.name) != PrefsText(b, y.name) ||
        PrefsText(a, x.value) != PrefsText(b, y.value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PrefsFile file = PrefsParse(std::string(reinterpret_cast<const char*>(data), size));
  const std::optional<std::string> port = PrefsLookup(file, "Port");
  // A value is part of one line, and decoding never makes it longer.
  if (port) Check(port->size() <= size && port->find_first_of("\r\n") == std::string::npos);

  const PrefsFile again = PrefsParse(PrefsFormat(file));
  Check(SameEntries(file, again));
  Check(PrefsLookup(again, "Port") == port);

  Check(PrefsSet(file, "Port", "COM3"));
  Check(PrefsLookup(file, "Port") == "COM3");
  return 0;
}
