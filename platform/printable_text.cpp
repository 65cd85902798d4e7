#include "platform/printable_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/hex_text.h"
#include "platform/utf8.h"

namespace {

// C1 controls, U+0080 to U+009F. Some terminals act on them as on ESC
// sequences.
bool IsC1Control(std::uint32_t code) { return code >= 0x80 && code <= 0x9F; }

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const Utf8Char c = DecodeUtf8At(text, at);
    if (!c.valid || byte < 0x20 || byte == 0x7F) {
      AppendHexEscape(out, byte);
      ++at;
    } else if (IsC1Control(c.code)) {
      for (std::size_t i = 0; i < c.length; ++i) AppendHexEscape(out, static_cast<std::uint8_t>(text[at + i]));
      at += c.length;
    } else {
      out.append(text.substr(at, c.length));
      at += c.length;
    }
  }
  return out;
}
