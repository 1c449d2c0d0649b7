/*
 * Reads environment variables as UTF-8 text and supplies the text checks that go with them.
 * is_valid_utf8 is the gate: var reports a malformed value as nullopt, just like an unset one,
 * while utf8_lossy copies valid input as it is and repairs the rest. trim decodes whole characters
 * at both ends to drop Unicode white space.
 */
#include "orvane/core/base/env.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvane::core::env {

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Text that is mostly ASCII (a document's markup) passes eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // A set top bit in one of the eight bytes marks a non-ASCII byte, which sends the block to
      // the bytewise path. The mask is the same in either byte order.
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, so that overlong
    // form is refused.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the text.
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The sequence length and the range its second byte must lie in.
    std::size_t len = 0;
    // Narrower bounds on the second byte exclude overlong forms (E0, F0), surrogates (ED) and
    // values above 0x10FFFF (F4) without computing a code point. len stays 0 for a byte that
    // cannot start a sequence.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // k ends as the number of bytes accepted, lead included. E2 82 41 stops at k = 2: those two
    // bytes become one U+FFFD, and 41 is read afresh.
    std::size_t k = 1;
    for (; len != 0 && k < len && i + k < bytes.size(); ++k) {
      const unsigned char b = at(i + k);
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
    }
    if (len != 0 && k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

std::optional<std::string> var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_set(const char* name) { return var(name).has_value(); }

namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting at byte c (1 for stray bytes).
std::size_t seq_len(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The caller must have checked that s holds at least len bytes.
char32_t decode(std::string_view s, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (len == 1) return p[0];
  // Keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F, and 0x7F >> 4 is 0x07.
  char32_t cp = p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}
}  // namespace

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t len = seq_len(static_cast<unsigned char>(text.front()));
    if (len > text.size() || !is_white_space(decode(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Walk back over continuation bytes to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const std::size_t len = text.size() - start;
    // A lead byte whose length disagrees with the bytes walked over means malformed text, and
    // trimming stops there.
    if (seq_len(static_cast<unsigned char>(text[start])) != len || !is_white_space(decode(text.substr(start), len))) break;
    text.remove_suffix(len);
  }
  return text;
}

// On means 1, or true in any mix of ASCII case. Surrounding blanks are not trimmed, so they make
// the value off.
bool is_switch_on(std::string_view value) noexcept {
  if (value == "1") return true;
  constexpr std::string_view word = "true";
  if (value.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace orvane::core::env
