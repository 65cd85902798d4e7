#pragma once
// A file that readers in other processes see whole, the old one or the new one.
#include <string>

// Writes bytes to a new file of a name no one else uses, beside name (its
// name is name's with a suffix, so it lies in the same folder and on the same
// file system), then renames it over name. False when that failed; the
// temporary file is then gone.
bool RewriteFileAtomically(const std::string& name, const std::string& bytes);
