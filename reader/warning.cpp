/*
 * Builds each standard error line whole, prefix and line end included, before one
 * ConsoleWriteError call.
 */
#include "reader/warning.h"

#include "platform/console.h"
#include "platform/printable_text.h"

void Warn(const std::string& text) { ConsoleWriteError(std::string(kProgramName) + ": " + text + "\n"); }

void WarnAboutPort(const std::string& port, const std::string& text) {
  Warn(PrintableText(port) + ": " + text);
}
