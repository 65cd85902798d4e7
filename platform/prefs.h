#pragma once
// The preferences-file facility: an ini-style file held as its ordered list of
// entries, one current file per thread. Values are 8-bit strings.
#include <string>

// Closes the current file, creates name anew with no entries.
bool PrefsCreate(const std::string& name);
// Closes the current file, reads name whole; a missing file gives no entries.
bool PrefsOpen(const std::string& name);
// The value of key (A-Z case ignored) above the first group header, trimmed;
// fallback when the key is absent.
std::string PrefsReadString(const std::string& key, const std::string& fallback);
// Sets the key's value (adding it when absent) and marks the file changed.
bool PrefsWriteString(const std::string& key, const std::string& value);
// Writes a changed file back, closes it and releases the entries.
bool PrefsClose();
