#include "platform/printable_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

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
      AppendEscaped(out, byte);
      ++at;
    } else if (IsC1Control(c.code)) {
      for (std::size_t i = 0; i < c.length; ++i) AppendEscaped(out, static_cast<unsigned char>(text[at + i]));
      at += c.length;
    } else {
      out.append(text.substr(at, c.length));
      at += c.length;
    }
  }
  return out;
}
