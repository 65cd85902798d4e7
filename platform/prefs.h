#pragma once
// The preferences-file facility: an ini-style file held as its ordered list of
// entries, one current file per thread. Values are 8-bit strings.
//
// A changed file is never rewritten in place: it is replaced whole (see
// platform/file_replace.h), so the file on disk is always the old one or the
// new one, never empty or half written, and what a save that crashed left
// beside it is removed by a later save.
#include <string>

// Closes the current file, starts name anew with no entries; the file is
// written when it is closed. False, with no current file (later writes are
// dropped), when name could not be replaced: a read-only file, a folder
// without write access, a file another program holds, or not a plain file.
bool PrefsCreate(const std::string& name);
// Closes the current file, reads name whole. A file that is missing, cannot
// be read, is not a plain file or is over 16 MiB gives no entries (false).
bool PrefsOpen(const std::string& name);
// The value of key (A-Z case ignored) above the first group header, trimmed;
// fallback when the key is absent or there is no current file.
std::string PrefsReadString(const std::string& key, const std::string& fallback);
// Sets the key's value (adding it when absent) and marks the file changed.
bool PrefsWriteString(const std::string& key, const std::string& value);
// Writes a changed file back, closes it and releases the entries. False when
// there was no current file or the new file could not be put in place.
bool PrefsClose();
