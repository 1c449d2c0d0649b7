/*
 * Decodes bytes from left to right, copying well-formed UTF-8 and putting U+FFFD in place of what
 * is broken, so the result is well formed for whatever input, and empty for empty input.
 */
#include "text.hpp"

#include <cstdint>

namespace orvane::text {

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < n) {
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only begin overlong forms, so they keep len 0 and are replaced alone.
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a broken sequence becomes one replacement character.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const std::uint8_t c = byte(i + k);
      // Only the second byte has narrowed bounds; later ones take the full range.
      const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++k;
    }
    if (k == len) out.append(bytes.substr(i, len));
    else out += kReplacement;
    // E2 82 7A stops at k = 2, giving one replacement, and 7A is read afresh.
    i += k;
  }
  return out;
}

}  // namespace orvane::text
