#include "platform/utf8.h"

namespace {

constexpr unsigned char kAsciiEnd = 0x80;
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xBF;

// The continuation bytes a lead byte asks for (0: it starts no character)
// and the range the first of them must lie in: narrower after E0, ED, F0 and
// F4, which is what rules out overlong forms, surrogates and code points
// above U+10FFFF.
struct LeadRule {
  std::size_t needed = 0;
  unsigned char low = kContinuationLow;
  unsigned char high = kContinuationHigh;
};

LeadRule RuleFor(unsigned char lead) {
  LeadRule rule;
  if (lead >= 0xC2 && lead <= 0xDF) {
    rule.needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    rule.needed = 2;
    if (lead == 0xE0) rule.low = 0xA0;
    if (lead == 0xED) rule.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    rule.needed = 3;
    if (lead == 0xF0) rule.low = 0x90;
    if (lead == 0xF4) rule.high = 0x8F;
  }
  return rule;
}

}  // namespace

Utf8Char DecodeUtf8At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < kAsciiEnd) return {lead, 1, true};
  LeadRule rule = RuleFor(lead);
  if (rule.needed == 0) return {};
  Utf8Char c;
  c.code = lead & (0x3Fu >> rule.needed);
  std::size_t got = 0;
  while (got < rule.needed && at + c.length < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + c.length]);
    if (next < rule.low || next > rule.high) break;
    c.code = c.code << 6 | (next & 0x3Fu);
    rule.low = kContinuationLow;
    rule.high = kContinuationHigh;
    ++c.length;
    ++got;
  }
  c.valid = got == rule.needed;
  return c;
}
