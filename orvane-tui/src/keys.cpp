/*
 * Decodes the byte stream of a terminal into key events and names them for display. feed appends
 * to buf_ and calls decode_one until it returns 0, meaning the bytes so far may be the start of
 * something longer; flush calls it with final set, so that nothing is held back. Besides buf_, two
 * flags carry over between calls: in_paste_ while pasted text is dropped, and skip_csi_ while the
 * rest of an overlong sequence is. Unknown or malformed input is consumed without an event.
 */
#include "orvane/tui/keys.hpp"

#include <fmt/format.h>

namespace orvane::tui {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

// CSI modifier parameter: 1 + bits of Shift (1), Alt (2), Control (4), Super (8).
std::uint8_t mods_of(unsigned param) {
  // Absent (0) and 1 both mean no modifiers. For 6, 6 - 1 = 5 = 1 + 4, which is Shift with
  // Control; bits above Super are dropped.
  if (param < 2) return kNoMods;
  return static_cast<std::uint8_t>((param - 1) & 0x0F);
}

bool tilde_key(unsigned n, KeyEvent& k) {
  switch (n) {
    case 1: case 7: k.code = KeyCode::Home; return true;
    case 2: k.code = KeyCode::Insert; return true;
    case 3: k.code = KeyCode::Delete; return true;
    case 4: case 8: k.code = KeyCode::End; return true;
    case 5: k.code = KeyCode::PageUp; return true;
    case 6: k.code = KeyCode::PageDown; return true;
    default: break;
  }
  // The numbers have gaps at 16 and 22, so F5 is 15 but F6 is 17; the position in the table gives
  // the key.
  static constexpr unsigned kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (unsigned i = 0; i < 12; ++i) {
    if (kF[i] == n) {
      k.code = KeyCode::F;
      k.ch = i + 1;
      return true;
    }
  }
  return false;
}

bool letter_key(char final, KeyEvent& k) {
  switch (final) {
    case 'A': k.code = KeyCode::Up; return true;
    case 'B': k.code = KeyCode::Down; return true;
    case 'C': k.code = KeyCode::Right; return true;
    case 'D': k.code = KeyCode::Left; return true;
    case 'H': k.code = KeyCode::Home; return true;
    case 'F': k.code = KeyCode::End; return true;
    case 'P': case 'Q': case 'R': case 'S':
      k.code = KeyCode::F;
      k.ch = static_cast<char32_t>(final - 'P' + 1);
      return true;
    case 'Z': k.code = KeyCode::BackTab; k.mods |= kShift; return true;
    default: return false;
  }
}

// A single byte outside escape sequences.
KeyEvent plain(unsigned char b, std::uint8_t extra) {
  switch (b) {
    case '\r': case '\n': return KeyEvent::key(KeyCode::Enter, extra);
    case '\t': return KeyEvent::key(KeyCode::Tab, extra);
    case 0x7F: case 0x08: return KeyEvent::key(KeyCode::Backspace, extra);
    case 0x00: return KeyEvent::character(U' ', static_cast<std::uint8_t>(extra | kControl));
    default: break;
  }
  // Control bytes map back to the key: 0x03 gives 'c' and 0x1C gives '4'. 0x1B would fall in the
  // letter range, but decode_one deals with Escape before calling here.
  if (b < 0x20) {
    if (b >= 0x1C) return KeyEvent::character(static_cast<char32_t>(b - 0x1C + '4'), static_cast<std::uint8_t>(extra | kControl));
    return KeyEvent::character(static_cast<char32_t>(b - 1 + 'a'), static_cast<std::uint8_t>(extra | kControl));
  }
  return KeyEvent::character(b, extra);
}

// Length of the UTF-8 sequence led by `b`, 0 when `b` cannot lead one.
std::size_t utf8_len(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b < 0xE0) return 2;
  if (b >= 0xE0 && b < 0xF0) return 3;
  if (b >= 0xF0 && b < 0xF5) return 4;
  return 0;
}

}  // namespace

std::string describe(const KeyEvent& k) {
  std::string out;
  if (k.mods & kControl) out += "Ctrl+";
  if (k.mods & kAlt) out += "Alt+";
  if (k.mods & kShift) out += "Shift+";
  if (k.mods & kSuper) out += "Super+";
  // Indexed by the numeric value of KeyCode, so the two orders must stay in step.
  static constexpr const char* kNames[] = {"", "Enter", "Esc", "Tab", "BackTab", "Backspace", "Up", "Down", "Left",
                                           "Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete", "F"};
  if (k.code == KeyCode::Char) {
    if (k.ch < 0x80) out += static_cast<char>(k.ch);
    else out += fmt::format("U+{:04X}", static_cast<std::uint32_t>(k.ch));
  } else {
    out += kNames[static_cast<int>(k.code)];
    if (k.code == KeyCode::F) out += std::to_string(static_cast<unsigned>(k.ch));
  }
  return out;
}

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<KeyEvent> out;
  while (!buf_.empty()) {
    const std::size_t used = decode_one(out, false);
    if (used == 0) break;
    buf_.erase(0, used);
  }
  return out;
}

std::vector<KeyEvent> KeyDecoder::flush() {
  std::vector<KeyEvent> out;
  while (!buf_.empty()) {
    const std::size_t used = decode_one(out, true);
    // Dropping everything on 0 guarantees that the loop ends.
    buf_.erase(0, used == 0 ? buf_.size() : used);
  }
  return out;
}

// Returns how many bytes at the front of buf_ are finished with, or 0 to wait for more. With final
// set there is no waiting: a lone ESC becomes the Escape key and other incomplete input is
// discarded.
std::size_t KeyDecoder::decode_one(std::vector<KeyEvent>& out, bool final) {
  const std::string_view b = buf_;
  if (in_paste_) {
    const auto end = b.find(kPasteEnd);
    if (end == std::string_view::npos) {
      // Keep a tail that may be the start of the terminator.
      const std::size_t keep = std::min(b.size(), kPasteEnd.size() - 1);
      if (final) return b.size();
      return b.size() > keep ? b.size() - keep : 0;
    }
    in_paste_ = false;
    return end + kPasteEnd.size();
  }
  if (skip_csi_) {
    std::size_t i = 0;
    while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 && static_cast<unsigned char>(b[i]) <= 0x3F) ++i;
    if (i < b.size()) {
      skip_csi_ = false;
      const auto f = static_cast<unsigned char>(b[i]);
      if (f >= 0x40 && f <= 0x7E) return i + 1;
      // A byte that cannot belong to the sequence ends the skipping and is decoded normally. The
      // recursion is one level deep, since skip_csi_ is already false.
      return i > 0 ? i : decode_one(out, final);
    }
    return b.size();
  }
  const auto c0 = static_cast<unsigned char>(b[0]);
  if (c0 != 0x1B) {
    const std::size_t n = utf8_len(c0);
    if (n == 0) return 1;  // stray continuation or invalid lead byte: skipped
    if (n == 1) {
      out.push_back(plain(c0, kNoMods));
      return 1;
    }
    for (std::size_t i = 1; i < n && i < b.size(); ++i)
      if ((static_cast<unsigned char>(b[i]) & 0xC0) != 0x80) return i;  // broken: skipped up to the bad byte
    if (b.size() < n) return final ? b.size() : 0;
    // The lead byte gives its low bits and each further byte six more: E2 82 AC becomes 2, then
    // 0x82, then 0x20AC.
    char32_t cp = c0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(b[i]) & 0x3F);
    // Surrogates, values past the Unicode range and overlong forms such as E0 80 80 give no key.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000))
      return n;
    out.push_back(KeyEvent::character(cp));
    return n;
  }
  // ESC.
  if (b.size() == 1) {
    if (!final) return 0;
    out.push_back(KeyEvent::key(KeyCode::Esc));
    return 1;
  }
  const char c1 = b[1];
  if (c1 == '[') {
    // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, one final byte 0x40-0x7E.
    std::size_t i = 2;
    while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x30 && static_cast<unsigned char>(b[i]) <= 0x3F) ++i;
    while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 && static_cast<unsigned char>(b[i]) <= 0x2F) ++i;
    if (i >= b.size()) {
      // 66 is ESC [ and 64 more bytes; the limit keeps buf_ from growing without end while no
      // final byte comes.
      if (!final && b.size() <= 66) return 0;
      // An endless sequence is dropped, and so is the rest of it when it comes.
      skip_csi_ = true;
      return b.size();
    }
    if (i > 66) {
      // Absurdly long parameters: dropped with the rest of the sequence, as when it arrives a
      // piece at a time and the wait above gives up on it.
      skip_csi_ = true;
      return i;
    }
    const auto fin = static_cast<unsigned char>(b[i]);
    const std::size_t len = i + 1;
    // The offending byte is not consumed: after ESC [ 1, a carriage return still counts as Enter.
    if (fin < 0x40 || fin > 0x7E) return i;  // not a sequence: skip what was read
    const std::string_view params = b.substr(2, i - 2);
    if (!params.empty() && (params[0] == '<' || params[0] == '?' || params[0] == '>' || params[0] == '=')) return len;
    if (fin == 'M' && params.empty()) {
      // Old-style mouse report: three more bytes.
      if (b.size() < len + 3) return final ? b.size() : 0;
      return len + 3;
    }
    if (fin == 'I' || fin == 'O') return len;  // focus reports
    unsigned p[4] = {0, 0, 0, 0};
    std::size_t np = 0;
    bool ok = true;
    bool sub = false;
    // Splits on ';' with empty fields as 0, so "1;5" gives p[0] = 1 and p[1] = 5, and ";5" gives 0
    // and 5. After ':' digits are ignored until the next ';'. Fields past the fourth are counted
    // but not stored.
    for (std::size_t j = 0; j < params.size() && ok; ++j) {
      const char ch = params[j];
      if (ch >= '0' && ch <= '9') {
        if (sub) continue;
        if (np == 0) np = 1;
        if (np <= 4) p[np - 1] = std::min<unsigned>(p[np - 1] * 10 + static_cast<unsigned>(ch - '0'), 100000);
      } else if (ch == ';') {
        sub = false;
        if (np == 0) np = 1;
        ++np;
      } else if (ch == ':') {
        sub = true;
        // sub-parameters (alternate keys, event kinds) are ignored
      } else {
        ok = false;
      }
    }
    if (!ok) return len;
    KeyEvent k;
    if (fin == '~') {
      if (p[0] == 200) {
        in_paste_ = true;
        return len;
      }
      if (!tilde_key(p[0], k)) return len;
      k.mods = mods_of(p[1]);
      out.push_back(k);
      return len;
    }
    if (fin == 'u') {
      if (p[0] == 0 || p[0] > 0x10FFFF) return len;
      std::uint8_t m = mods_of(p[1]);
      const unsigned code = p[0];
      if (code == 13) k = KeyEvent::key(KeyCode::Enter, m);
      else if (code == 9) k = KeyEvent::key(KeyCode::Tab, m);
      else if (code == 27) k = KeyEvent::key(KeyCode::Esc, m);
      else if (code == 127) k = KeyEvent::key(KeyCode::Backspace, m);
      else if (code < 0x20) return len;
      else k = KeyEvent::character(code, m);
      out.push_back(k);
      return len;
    }
    if (letter_key(static_cast<char>(fin), k)) {
      // Merged rather than assigned, because letter_key has already set Shift for BackTab.
      k.mods = static_cast<std::uint8_t>(k.mods | mods_of(p[1]));
      out.push_back(k);
      return len;
    }
    return len;  // unknown sequence: skipped
  }
  if (c1 == 'O') {
    if (b.size() < 3) return final ? b.size() : 0;
    KeyEvent k;
    if (letter_key(b[2], k)) out.push_back(k);
    return 3;
  }
  if (c1 == 0x1B) {
    // ESC ESC: the first is a lone Escape.
    out.push_back(KeyEvent::key(KeyCode::Esc));
    // One byte is consumed, so the second ESC is decoded afresh and may start a sequence: ESC ESC
    // [ A gives Esc, then Up.
    return 1;
  }
  const auto u1 = static_cast<unsigned char>(c1);
  if (u1 < 0x80) {
    // ESC then a key: that key with Alt.
    out.push_back(plain(u1, kAlt));
    return 2;
  }
  const std::size_t n = utf8_len(u1);
  if (n == 0) return 2;
  for (std::size_t i = 2; i < 1 + n && i < b.size(); ++i)
    if ((static_cast<unsigned char>(b[i]) & 0xC0) != 0x80) return i;
  if (b.size() < 1 + n) return final ? b.size() : 0;
  // A fresh decoder checks and decodes the character without touching this one's buffer and flags:
  // ESC C3 A9 gives U+00E9 with Alt. A sequence it rejects gives no event, yet its bytes are
  // consumed.
  KeyDecoder d;
  for (KeyEvent& k : d.feed(b.substr(1, n))) {
    k.mods |= kAlt;
    out.push_back(k);
  }
  return 1 + n;
}

}  // namespace orvane::tui
