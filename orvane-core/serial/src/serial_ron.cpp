/*
 * Reads and writes RON text for a streaming serializer. On the reading side, typed reads go
 * through value_start, which handles the file attributes, white space and a pending map colon;
 * classify then names the token at pos_ without moving, and a parser consumes it. Opened
 * containers push a Frame whose flags decide which comma, colon or bracket comes next, so begin,
 * next and end calls must nest exactly. The writing side mirrors this: before_value consults the
 * top frame and emits the separator, and the matching end call writes the bracket. Both sides
 * share one nesting limit and the UTF-8 and escaping helpers.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/ron.hpp"

namespace orvane::core::serial {

namespace {

// Shared by both directions. While reading it also bounds the recursion of parse_any, so deeply
// nested input ends in an error and not in an exhausted call stack.
constexpr int kMaxDepth = 128;
constexpr char32_t kNoChar = 0xFFFFFFFF;  // an escape that stands for no character

// The classifiers take unsigned char so that bytes from 0x80 up compare as large values and match
// nothing. Only ASCII letters count, independent of the locale.
bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }
// The `r#` form allows `.`, `+` and `-` as well, and may start with a digit: `r#a-b` names the
// field `a-b`.
bool is_raw_ident_char(unsigned char c) { return is_ident_char(c) || c == '.' || c == '+' || c == '-'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Length of the valid UTF-8 sequence at p (0 when invalid), its code point in cp.
std::size_t utf8_decode(const char* p, const char* end, char32_t& cp) {
  // The caller must ensure p < end, since the first byte is read before the length is compared
  // with what remains.
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // Lead bytes C0 and C1 are left out because they could only spell values below U+0080, and F5
  // upward would pass U+10FFFF. min is the smallest value that needs this length.
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms are caught by min: E0 80 80 decodes to 0, which is below 0x800. ED A0 80
  // decodes to U+D800, a surrogate, and is refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Code points from U+0080 up that the writer escapes: combining marks (general category M) and
// the non-printable ones (Cc, Cf, Co, Cs, Zl, Zp, Zs), from the Unicode 14 character database.
// Unassigned code points are written as they are.
struct Range {
  char32_t lo, hi;
};
// Entries must stay sorted by lo and must not overlap, because escaped_code_point does a binary
// search and then tests a single range.
constexpr Range kEscaped[] = {
    {0x80, 0xA0}, {0xAD, 0xAD}, {0x300, 0x36F}, {0x483, 0x489}, {0x591, 0x5BD}, {0x5BF, 0x5BF},
    {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x600, 0x605}, {0x610, 0x61A}, {0x61C, 0x61C},
    {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DD}, {0x6DF, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED},
    {0x70F, 0x70F}, {0x711, 0x711}, {0x730, 0x74A}, {0x7A6, 0x7B0}, {0x7EB, 0x7F3}, {0x7FD, 0x7FD},
    {0x816, 0x819}, {0x81B, 0x823}, {0x825, 0x827}, {0x829, 0x82D}, {0x859, 0x85B}, {0x890, 0x891},
    {0x898, 0x89F}, {0x8CA, 0x903}, {0x93A, 0x93C}, {0x93E, 0x94F}, {0x951, 0x957}, {0x962, 0x963},
    {0x981, 0x983}, {0x9BC, 0x9BC}, {0x9BE, 0x9C4}, {0x9C7, 0x9C8}, {0x9CB, 0x9CD}, {0x9D7, 0x9D7},
    {0x9E2, 0x9E3}, {0x9FE, 0x9FE}, {0xA01, 0xA03}, {0xA3C, 0xA3C}, {0xA3E, 0xA42}, {0xA47, 0xA48},
    {0xA4B, 0xA4D}, {0xA51, 0xA51}, {0xA70, 0xA71}, {0xA75, 0xA75}, {0xA81, 0xA83}, {0xABC, 0xABC},
    {0xABE, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACD}, {0xAE2, 0xAE3}, {0xAFA, 0xAFF}, {0xB01, 0xB03},
    {0xB3C, 0xB3C}, {0xB3E, 0xB44}, {0xB47, 0xB48}, {0xB4B, 0xB4D}, {0xB55, 0xB57}, {0xB62, 0xB63},
    {0xB82, 0xB82}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8}, {0xBCA, 0xBCD}, {0xBD7, 0xBD7}, {0xC00, 0xC04},
    {0xC3C, 0xC3C}, {0xC3E, 0xC44}, {0xC46, 0xC48}, {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC62, 0xC63},
    {0xC81, 0xC83}, {0xCBC, 0xCBC}, {0xCBE, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCD}, {0xCD5, 0xCD6},
    {0xCE2, 0xCE3}, {0xD00, 0xD03}, {0xD3B, 0xD3C}, {0xD3E, 0xD44}, {0xD46, 0xD48}, {0xD4A, 0xD4D},
    {0xD57, 0xD57}, {0xD62, 0xD63}, {0xD81, 0xD83}, {0xDCA, 0xDCA}, {0xDCF, 0xDD4}, {0xDD6, 0xDD6},
    {0xDD8, 0xDDF}, {0xDF2, 0xDF3}, {0xE31, 0xE31}, {0xE34, 0xE3A}, {0xE47, 0xE4E}, {0xEB1, 0xEB1},
    {0xEB4, 0xEBC}, {0xEC8, 0xECD}, {0xF18, 0xF19}, {0xF35, 0xF35}, {0xF37, 0xF37}, {0xF39, 0xF39},
    {0xF3E, 0xF3F}, {0xF71, 0xF84}, {0xF86, 0xF87}, {0xF8D, 0xF97}, {0xF99, 0xFBC}, {0xFC6, 0xFC6},
    {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064}, {0x1067, 0x106D},
    {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D}, {0x135D, 0x135F},
    {0x1680, 0x1680}, {0x1712, 0x1715}, {0x1732, 0x1734}, {0x1752, 0x1753}, {0x1772, 0x1773},
    {0x17B4, 0x17D3}, {0x17DD, 0x17DD}, {0x180B, 0x180F}, {0x1885, 0x1886}, {0x18A9, 0x18A9},
    {0x1920, 0x192B}, {0x1930, 0x193B}, {0x1A17, 0x1A1B}, {0x1A55, 0x1A5E}, {0x1A60, 0x1A7C},
    {0x1A7F, 0x1A7F}, {0x1AB0, 0x1ACE}, {0x1B00, 0x1B04}, {0x1B34, 0x1B44}, {0x1B6B, 0x1B73},
    {0x1B80, 0x1B82}, {0x1BA1, 0x1BAD}, {0x1BE6, 0x1BF3}, {0x1C24, 0x1C37}, {0x1CD0, 0x1CD2},
    {0x1CD4, 0x1CE8}, {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF7, 0x1CF9}, {0x1DC0, 0x1DFF},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20F0},
    {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x3000, 0x3000}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1},
    {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA823, 0xA827}, {0xA82C, 0xA82C},
    {0xA880, 0xA881}, {0xA8B4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D},
    {0xA947, 0xA953}, {0xA980, 0xA983}, {0xA9B3, 0xA9C0}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA36},
    {0xAA43, 0xAA43}, {0xAA4C, 0xAA4D}, {0xAA7B, 0xAA7D}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4},
    {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAEB, 0xAAEF}, {0xAAF5, 0xAAF6},
    {0xABE3, 0xABEA}, {0xABEC, 0xABED}, {0xD800, 0xF8FF}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0},
    {0x10376, 0x1037A}, {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F},
    {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27},
    {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11000, 0x11002},
    {0x11038, 0x11046}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11082},
    {0x110B0, 0x110BA}, {0x110BD, 0x110BD}, {0x110C2, 0x110C2}, {0x110CD, 0x110CD},
    {0x11100, 0x11102}, {0x11127, 0x11134}, {0x11145, 0x11146}, {0x11173, 0x11173},
    {0x11180, 0x11182}, {0x111B3, 0x111C0}, {0x111C9, 0x111CC}, {0x111CE, 0x111CF},
    {0x1122C, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112EA}, {0x11300, 0x11303},
    {0x1133B, 0x1133C}, {0x1133E, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D},
    {0x11357, 0x11357}, {0x11362, 0x11363}, {0x11366, 0x1136C}, {0x11370, 0x11374},
    {0x11435, 0x11446}, {0x1145E, 0x1145E}, {0x114B0, 0x114C3}, {0x115AF, 0x115B5},
    {0x115B8, 0x115C0}, {0x115DC, 0x115DD}, {0x11630, 0x11640}, {0x116AB, 0x116B7},
    {0x1171D, 0x1172B}, {0x1182C, 0x1183A}, {0x11930, 0x11935}, {0x11937, 0x11938},
    {0x1193B, 0x1193E}, {0x11940, 0x11940}, {0x11942, 0x11943}, {0x119D1, 0x119D7},
    {0x119DA, 0x119E0}, {0x119E4, 0x119E4}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A39},
    {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A51, 0x11A5B}, {0x11A8A, 0x11A99},
    {0x11C2F, 0x11C36}, {0x11C38, 0x11C3F}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6},
    {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45},
    {0x11D47, 0x11D47}, {0x11D8A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D97},
    {0x11EF3, 0x11EF6}, {0x13430, 0x13438}, {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36},
    {0x16F4F, 0x16F4F}, {0x16F51, 0x16F87}, {0x16F8F, 0x16F92}, {0x16FE4, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x1BC9D, 0x1BC9E}, {0x1BCA0, 0x1BCA3}, {0x1CF00, 0x1CF2D},
    {0x1CF30, 0x1CF46}, {0x1D165, 0x1D169}, {0x1D16D, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF},
    {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024},
    {0x1E026, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF},
    {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},

};

// upper_bound finds the first range that starts after cp, so the one before it is the sole
// candidate. For U+0301 that is 0x300 to 0x36F, a match; U+0370 lands on the same range but lies
// past its hi. Below 0x80 there is no earlier range and the result is false.
bool escaped_code_point(char32_t cp) {
  const Range* end = std::end(kEscaped);
  const Range* r = std::upper_bound(std::begin(kEscaped), end, cp, [](char32_t c, const Range& x) { return c < x.lo; });
  return r != std::begin(kEscaped) && cp <= (r - 1)->hi;
}

void append_code_escape(std::string& out, char32_t cp) {
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  out += "\\u{";
  out.append(buf, res.ptr);
  out += '}';
}

// The body of a string or character literal, without the quotes.
void append_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  // Start of the stretch not yet copied. Plain text is appended in one piece when an escape
  // interrupts it or the input ends, so any branch that writes an escape must first flush from run
  // and then move run past the consumed bytes.
  const char* run = p;
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      // Both quote characters are escaped whichever literal is being written, since strings and
      // characters share this function.
      if (c >= 0x20 && c != 0x7F && c != '"' && c != '\'' && c != '\\') {
        ++p;
        continue;
      }
      out.append(run, p);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: append_code_escape(out, c);
      }
      run = ++p;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_decode(p, end, cp);
    if (len == 0) {
      // Text that is not UTF-8 cannot stand in a RON file; the byte becomes U+FFFD.
      out.append(run, p);
      out += "\xEF\xBF\xBD";
      // Advancing by one byte lets decoding resume at the next possible lead byte, so a broken
      // sequence may yield several replacement characters but does not swallow valid text after
      // it.
      run = ++p;
      continue;
    }
    if (escaped_code_point(cp)) {
      out.append(run, p);
      append_code_escape(out, cp);
      run = p + len;
    }
    p += len;
  }
  out.append(run, p);
}

// Decides whether RonSink::field can write a name bare or has to put `r#` in front. An empty name
// is not an identifier.
bool is_identifier(std::string_view s) {
  if (s.empty() || !is_ident_start(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ident_char(static_cast<unsigned char>(c)); });
}

}  // namespace

// ---- RonSource ----

RonSource::RonSource(std::string_view text) : text_(text) {}

// Line and column both start at 1, and columns count code points: UTF-8 continuation bytes are
// skipped. In `é`, a line break, then `ab`, the position of `b` is 2:2. The text is rescanned from
// the start on each call, so this belongs on error paths.
std::pair<std::size_t, std::size_t> RonSource::position() const {
  std::size_t line = 1, col = 1;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// Throws in every case, with the message prefixed by line and column of pos_. Callers therefore
// set pos_ back to the start of the offending token first when the error should point there.
void RonSource::fail(std::string message) {
  auto starts = [&](std::string_view prefix) { return message.compare(0, prefix.size(), prefix) == 0; };
  // By the time a missing field is noticed, struct_key has popped the frame, so the name comes
  // from closed_struct_. A duplicate is noticed while the struct is still open, so there the name
  // comes from the top frame.
  if (starts("missing field `") && !closed_struct_.empty()) {
    message += fmt::format(" in `{}`", closed_struct_);
  } else if (starts("duplicate field `") && !stack_.empty() && stack_.back().type == FrameType::Struct &&
             !stack_.back().name.empty()) {
    message += fmt::format(" in `{}`", stack_.back().name);
  }
  auto [line, col] = position();
  throw ReadError(fmt::format("{}:{}: {}", line, col, message), true);
}

void RonSource::rethrow_positioned(const ReadError& e) {
  auto [line, col] = position();
  throw ReadError(fmt::format("{}:{}: {}", line, col, e.what()), true);
}

// Reports what stands at pos_: the end of input, a printable ASCII character as itself, or any
// other code point by number, such as U+0007 for a control character.
void RonSource::fail_expected(std::string_view what) {
  if (pos_ >= text_.size()) fail(fmt::format("unexpected end of input, expected {}", what));
  const auto c = static_cast<unsigned char>(text_[pos_]);
  if (c >= 0x20 && c < 0x7F) fail(fmt::format("expected {}, found `{}`", what, static_cast<char>(c)));
  char32_t cp = 0;
  if (utf8_decode(text_.data() + pos_, text_.data() + text_.size(), cp) == 0) {
    fail(fmt::format("expected {}, found invalid UTF-8", what));
  }
  fail(fmt::format("expected {}, found U+{:04X}", what, static_cast<std::uint32_t>(cp)));
}

// Returns the first position at or after `at` that is neither white space nor comment, without
// moving pos_, so it also serves for looking ahead. For an unterminated block comment it returns
// where that comment starts; a caller passing nullptr then sees a `/` there, and the error
// surfaces once skip_ws reaches it.
std::size_t RonSource::ws_end(std::size_t at, bool* unterminated) const {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  while (at < n) {
    const auto c = static_cast<unsigned char>(d[at]);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++at;
      continue;
    }
    if (c == '/' && at + 1 < n && d[at + 1] == '/') {
      at += 2;
      while (at < n && d[at] != '\n') ++at;
      continue;
    }
    if (c == '/' && at + 1 < n && d[at + 1] == '*') {
      const std::size_t start = at;
      at += 2;
      int level = 1;
      while (level > 0) {
        if (at + 1 >= n) {
          if (unterminated) *unterminated = true;
          return start;
        }
        if (d[at] == '*' && d[at + 1] == '/') {
          --level;
          at += 2;
        } else if (d[at] == '/' && d[at + 1] == '*') {
          ++level;
          at += 2;
        } else {
          ++at;
        }
      }
      continue;
    }
    // The other white space of the format: U+0085, U+200E, U+200F, U+2028, U+2029.
    if (c == 0xC2 && at + 1 < n && static_cast<unsigned char>(d[at + 1]) == 0x85) {
      at += 2;
      continue;
    }
    if (c == 0xE2 && at + 2 < n && static_cast<unsigned char>(d[at + 1]) == 0x80) {
      const auto c3 = static_cast<unsigned char>(d[at + 2]);
      if (c3 == 0x8E || c3 == 0x8F || c3 == 0xA8 || c3 == 0xA9) {
        at += 3;
        continue;
      }
    }
    break;
  }
  return at;
}

void RonSource::skip_ws() {
  bool unterminated = false;
  pos_ = ws_end(pos_, &unterminated);
  if (unterminated) fail("unterminated block comment");
}

bool RonSource::at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

void RonSource::expect(char c) {
  if (!at(c)) fail_expected(fmt::format("`{}`", c));
  ++pos_;
}

// Returns the identifier at `at`, or an empty view with *end left untouched when there is none.
// For the raw form the view leaves out `r#` while *end still lies behind the whole token: `r#a-b`
// at 0 gives `a-b` and *end = 5. The view points into text_.
std::string_view RonSource::ident_at(std::size_t at, std::size_t* end, bool* raw) const {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  if (at >= n) return {};
  if (d[at] == 'r' && at + 2 < n && d[at + 1] == '#' && is_raw_ident_char(static_cast<unsigned char>(d[at + 2]))) {
    std::size_t p = at + 2;
    while (p < n && is_raw_ident_char(static_cast<unsigned char>(d[p]))) ++p;
    *end = p;
    if (raw) *raw = true;
    return text_.substr(at + 2, p - at - 2);
  }
  if (!is_ident_start(static_cast<unsigned char>(d[at]))) return {};
  std::size_t p = at + 1;
  while (p < n && is_ident_char(static_cast<unsigned char>(d[p]))) ++p;
  *end = p;
  if (raw) *raw = false;
  return text_.substr(at, p - at);
}

// Looks at the token without consuming or validating it: a lone `.` or `-` is a Number here, and
// parse_number reports the problem. Literal parsers depend on this having been called first, as
// they do not check the opening character again.
RonSource::Tok RonSource::classify(std::size_t at) const {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  if (at >= n) return Tok::Eof;
  const auto c = static_cast<unsigned char>(d[at]);
  switch (c) {
    case '(': return Tok::LParen;
    case '[': return Tok::LBracket;
    case '{': return Tok::LBrace;
    case ')': case ']': case '}': return Tok::Close;
    case '"': return Tok::String;
    case '\'': return Tok::Char;
    case '+': case '-': case '.': return Tok::Number;
    default: break;
  }
  if (is_digit(c)) return Tok::Number;
  // An `r` followed by `#` may open a raw string or a raw identifier. What follows the run of `#`
  // decides: `r#"x"#` is a String, while `r#type` goes on to ident_at.
  if (c == 'r' && at + 1 < n && (d[at + 1] == '"' || d[at + 1] == '#')) {
    std::size_t p = at + 1;
    while (p < n && d[p] == '#') ++p;
    if (p < n && d[p] == '"') return Tok::String;
  }
  std::size_t end = 0;
  bool raw = false;
  const std::string_view id = ident_at(at, &end, &raw);
  if (id.empty()) return Tok::Other;
  // The raw test precedes the keyword tests, so `r#true` is a plain identifier. Keywords match
  // whole words, which keeps `Nonesuch` an identifier as well.
  if (raw) return Tok::Ident;
  if (id == "true") return Tok::True;
  if (id == "false") return Tok::False;
  if (id == "None") return Tok::None;
  if (id == "Some") return Tok::Some;
  if (id == "inf" || id == "NaN") return Tok::Float;
  return Tok::Ident;
}

// Handles leading attributes such as `#![enable(implicit_some, unwrap_newtypes)]`, any number of
// them, once per document. The extensions must be known before the first value is read, which is
// why prepare calls this.
void RonSource::head() {
  if (head_done_) return;
  head_done_ = true;
  for (;;) {
    skip_ws();
    if (text_.substr(pos_, 2) != "#!") return;
    pos_ += 2;
    skip_ws();
    expect('[');
    skip_ws();
    const std::size_t attr_at = pos_;
    const std::string_view attr = read_ident("an attribute name");
    if (attr != "enable") {
      // Moving back makes the reported position that of the name and not of the character after
      // it.
      pos_ = attr_at;
      fail(fmt::format("unknown attribute `{}`, expected `enable`", attr));
    }
    skip_ws();
    expect('(');
    bool first = true;
    while (next_element(')', first)) {
      const std::size_t name_at = pos_;
      const std::string_view name = read_ident("an extension name");
      if (name == "implicit_some") ext_.implicit_some = true;
      else if (name == "unwrap_newtypes") ext_.unwrap_newtypes = true;
      else if (name == "unwrap_variant_newtypes") ext_.unwrap_variant_newtypes = true;
      else {
        pos_ = name_at;
        fail(fmt::format("unknown extension `{}`, expected one of `implicit_some`, `unwrap_newtypes`, "
                         "`unwrap_variant_newtypes`",
                         name));
      }
    }
    skip_ws();
    expect(']');
  }
}

std::string_view RonSource::read_ident(std::string_view what) {
  std::size_t end = 0;
  const std::string_view id = ident_at(pos_, &end, nullptr);
  if (id.empty()) fail_expected(what);
  pos_ = end;
  return id;
}

// Brings pos_ to the first character of the next value. It may be called repeatedly for the same
// value, because the attributes are handled once and a consumed colon clears its flag. That lets
// peek, option_begin and newtype_begin look ahead before a later call commits to the value.
void RonSource::prepare() {
  head();
  skip_ws();
  if (!stack_.empty()) {
    Frame& f = stack_.back();
    // The colon of a map entry is read here, just before the value, and not after the key, as the
    // key may be of any type and is read by the ordinary value functions.
    if (f.type == FrameType::Map && f.colon) {
      expect(':');
      f.colon = false;
      skip_ws();
    }
  }
}

// Commits to reading one value: besides prepare, it advances the state of the enclosing frame. It
// must run once per value, so code that only looks, or that hands the value on to another reader
// call, uses prepare.
void RonSource::value_start() {
  closed_struct_ = {};
  prepare();
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  switch (f.type) {
    case FrameType::Map:
      // prepare has already run, so a colon flag set here for a key is consumed by the value that
      // follows. With `{1: 2}`, reading 1 turns key_next into colon, and reading 2 expects the
      // `:`.
      if (f.key_next) {
        f.key_next = false;
        f.colon = true;
      }
      break;
    case FrameType::Some:
    case FrameType::Newtype:
    case FrameType::Variant: f.first = false; break;
    default: break;
  }
}

// True between opening a variant's parentheses and reading its payload. value_start clears
// `first`, so this has to be asked before value_start.
bool RonSource::fresh_variant() const {
  return !stack_.empty() && stack_.back().type == FrameType::Variant && stack_.back().first;
}

// Tells whether struct fields begin at `at`: an identifier followed by `:`, with white space or
// comments allowed between. A `)` counts too, as a struct may have no fields. So `x: 1)`
// qualifies, while `Point(x: 1))` does not.
bool RonSource::at_field_start(std::size_t at) const {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  if (at >= n) return false;
  if (d[at] == ')') return true;
  std::size_t end = 0;
  if (ident_at(at, &end, nullptr).empty()) return false;
  const std::size_t p = ws_end(end, nullptr);
  return p < n && d[p] == ':';
}

// Judges parentheses by their start: `()` is a unit, `(a: 1)` a map and `(1, 2)` a sequence. The
// unit test must come first because at_field_start also accepts `)`.
Kind RonSource::paren_kind(std::size_t at_paren) const {
  const std::size_t p = ws_end(at_paren + 1, nullptr);
  if (p < text_.size() && text_[p] == ')') return Kind::Unit;
  return at_field_start(p) ? Kind::Map : Kind::Seq;
}

// The check precedes the increment, so 128 levels may be open and the 129th fails.
void RonSource::enter() {
  if (depth_ >= kMaxDepth) fail(fmt::format("exceeded the nesting limit of {} levels", kMaxDepth));
  ++depth_;
}

// pos_ must stand on the opening bracket, which is skipped here as one byte.
void RonSource::open(FrameType type, char close, std::string_view name) {
  enter();
  ++pos_;
  Frame f{type, close};
  f.name = name;
  stack_.push_back(f);
}

void RonSource::pop() {
  // A struct that shares its variant's parentheses never went through enter, so lowering the depth
  // for it would unbalance the count.
  if (stack_.back().counted) --depth_;
  stack_.pop_back();
}

// Guards against end or next calls that do not match the innermost open container. The returned
// reference is dead once pop removes the frame, so anything needed afterwards must be copied
// first.
RonSource::Frame& RonSource::top(FrameType type) {
  if (stack_.empty() || stack_.back().type != type) fail("reader out of step with the document");
  return stack_.back();
}

// Steps to the next element and returns true, or consumes the closing bracket and returns false. A
// trailing comma is fine: for `[1,]` the second call skips the comma, finds `]` and ends. In `[,]`
// the first call returns true and the comma is then refused as a value. The frame is not popped
// here; that is up to the caller.
bool RonSource::next_element(char close, bool& first) {
  skip_ws();
  if (at(close)) {
    ++pos_;
    return false;
  }
  if (!first) {
    if (!at(',')) fail_expected(fmt::format("`,` or `{}`", close));
    ++pos_;
    skip_ws();
    if (at(close)) {
      ++pos_;
      return false;
    }
  }
  first = false;
  return true;
}

// Ends parentheses that hold a single value, with one optional trailing comma, as in `Some(5,)`.
void RonSource::close_paren(FrameType type) {
  top(type);
  skip_ws();
  if (at(',')) {
    ++pos_;
    skip_ws();
  }
  expect(')');
  pop();
}

// Words the value at pos_ for a type error. Literals are really parsed to show their content, so a
// malformed one raises its own error instead; otherwise pos_ is restored at the end.
std::string RonSource::describe_here() {
  const std::size_t start = pos_;
  std::string out;
  switch (classify(pos_)) {
    case Tok::Eof: out = "end of input"; break;
    case Tok::Close: out = fmt::format("`{}`", text_[pos_]); break;
    case Tok::LParen: {
      const Kind k = paren_kind(pos_);
      out = k == Kind::Unit ? "unit value" : k == Kind::Map ? "struct" : "tuple";
      break;
    }
    case Tok::LBracket: out = "sequence"; break;
    case Tok::LBrace: out = "map"; break;
    case Tok::String: out = unexpected_string(parse_string()); break;
    case Tok::Char: out = unexpected_char(parse_char()); break;
    case Tok::Number:
    case Tok::Float: {
      const Number v = parse_number();
      out = v.type == Number::Type::Unsigned ? unexpected_unsigned(v.u)
            : v.type == Number::Type::Signed ? unexpected_signed(v.i)
                                             : unexpected_float(v.f);
      break;
    }
    case Tok::True: out = unexpected_bool(true); break;
    case Tok::False: out = unexpected_bool(false); break;
    case Tok::None: out = "`None`"; break;
    case Tok::Some: out = "Option value"; break;
    case Tok::Ident: {
      std::size_t end = 0;
      out = fmt::format("identifier `{}`", ident_at(pos_, &end, nullptr));
      break;
    }
    case Tok::Other: pos_ = start; fail_expected("a value");
  }
  pos_ = start;
  return out;
}

void RonSource::invalid_type_here(std::string_view expected) {
  const Tok t = classify(pos_);
  // With no value present, the problem is one of syntax, so the message names the character found
  // and not a type.
  if (t == Tok::Eof || t == Tok::Close || t == Tok::Other) fail_expected(expected);
  fail_invalid_type(describe_here(), expected);
}

// ---- numbers ----

RonSource::Number RonSource::parse_number() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool neg = false;
  // The sign is taken off here and applied at the end, since from_chars does not accept a leading
  // `+` and the integer path needs the bare magnitude.
  if (at('+') || at('-')) {
    neg = d[pos_] == '-';
    ++pos_;
  }
  Number out{};
  std::size_t end = 0;
  bool raw = false;
  const std::string_view word = ident_at(pos_, &end, &raw);
  if (!raw && (word == "inf" || word == "NaN")) {
    pos_ = end;
    out.type = Number::Type::Float;
    out.f = word == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    if (neg) out.f = -out.f;
    return out;
  }
  // Turns sign and magnitude into the result. A negative zero becomes Unsigned 0, so a Signed
  // result is below zero, which unsigned_int relies on. The magnitude 2^63 is handled apart
  // because it has no positive int64 to negate. The field f is filled as well, so that number()
  // can return it for integers.
  auto make_int = [&](std::uint64_t v) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (neg && v != 0) {
      if (v > kMinMagnitude) {
        pos_ = start;
        fail("integer out of range");
      }
      out.type = Number::Type::Signed;
      out.i = v == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
      out.f = static_cast<double>(out.i);
    } else {
      out.type = Number::Type::Unsigned;
      out.u = v;
      out.f = static_cast<double>(v);
    }
    return out;
  };
  // A number must not run into further word characters or a point. `0b12` stops at the 2, which is
  // no binary digit, and is rejected here instead of being read as 1 with a stray 2.
  auto check_end = [&] {
    if (pos_ < n && (is_ident_char(static_cast<unsigned char>(d[pos_])) || d[pos_] == '.')) {
      fail("invalid number");
    }
  };

  if (pos_ + 1 < n && d[pos_] == '0' && (d[pos_ + 1] == 'x' || d[pos_ + 1] == 'o' || d[pos_ + 1] == 'b')) {
    const int radix = d[pos_ + 1] == 'x' ? 16 : d[pos_ + 1] == 'o' ? 8 : 2;
    pos_ += 2;
    std::uint64_t v = 0;
    bool any = false;
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(d[pos_]);
      // Underscores are skipped anywhere after the prefix, so `0x_ff` is 255, but `0x_` fails
      // below for lack of a digit.
      if (c == '_') {
        ++pos_;
        continue;
      }
      const int dv = hex_value(c);
      if (dv < 0 || dv >= radix) break;
      // Tested before multiplying so that v cannot wrap. In base 16, v may be at most
      // 0x0FFFFFFFFFFFFFFF when another digit arrives.
      if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(dv)) / static_cast<unsigned>(radix)) {
        pos_ = start;
        fail("integer out of range");
      }
      v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(dv);
      any = true;
      ++pos_;
    }
    if (!any) fail_expected("digits");
    check_end();
    return make_int(v);
  }

  // Decimal: digits [. digits] [e [sign] digits], '_' allowed between digits.
  const std::size_t num_start = pos_;
  if (!(pos_ < n && is_digit(static_cast<unsigned char>(d[pos_]))) &&
      !(at('.') && pos_ + 1 < n && is_digit(static_cast<unsigned char>(d[pos_ + 1])))) {
    fail_expected("a number");
  }
  bool is_float = false, underscores = false;
  int int_digits = 0;        // significant digits before the point
  int frac_zeros = 0;        // zeros after the point before the first other digit
  bool frac_nonzero = false;
  // Scans digits and underscores while gathering what the overflow decision further down needs.
  // Leading zeros are not counted: `007` gives int_digits = 1, and `.0025` gives frac_zeros = 2.
  auto digits = [&](bool integer_part, bool fraction) {
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(d[pos_]);
      if (c == '_') underscores = true;
      else if (!is_digit(c)) break;
      else if (integer_part && (int_digits > 0 || c != '0')) ++int_digits;
      else if (fraction && !frac_nonzero) {
        if (c == '0') ++frac_zeros;
        else frac_nonzero = true;
      }
      ++pos_;
    }
  };
  digits(true, false);
  // The point belongs to the number only if a digit follows. For `1.` the scan stops before the
  // point and check_end rejects it.
  if (at('.') && pos_ + 1 < n && is_digit(static_cast<unsigned char>(d[pos_ + 1]))) {
    is_float = true;
    ++pos_;
    digits(false, true);
  }
  long exponent = 0;
  if (at('e') || at('E')) {
    std::size_t p = pos_ + 1;
    if (p < n && (d[p] == '+' || d[p] == '-')) ++p;
    if (!(p < n && is_digit(static_cast<unsigned char>(d[p])))) {
      pos_ = p;
      fail_expected("exponent digits");
    }
    is_float = true;
    // With no sign present, d[p - 1] is the `e` itself, so the exponent counts as positive.
    const bool exp_neg = d[p - 1] == '-';
    pos_ = p;
    // Growth stops once the exponent reaches 100000. It stays below a million, so long digit runs
    // cannot overflow it, and it is far beyond the range of a double anyway.
    while (pos_ < n && (is_digit(static_cast<unsigned char>(d[pos_])) || d[pos_] == '_')) {
      if (d[pos_] == '_') underscores = true;
      else if (exponent < 100000) exponent = exponent * 10 + (d[pos_] - '0');
      ++pos_;
    }
    if (exp_neg) exponent = -exponent;
  }
  check_end();

  std::string_view digits_text = text_.substr(num_start, pos_ - num_start);
  // from_chars does not know underscores, so a cleaned copy goes into scratch_. That overwrites
  // the text of an earlier string_view result that had escapes.
  if (underscores) {
    scratch_.clear();
    for (char c : digits_text) {
      if (c != '_') scratch_ += c;
    }
    digits_text = scratch_;
  }
  const char* first = digits_text.data();
  const char* last = first + digits_text.size();
  if (!is_float) {
    std::uint64_t v = 0;
    // The text holds nothing but digits by now, so a failure means the value exceeds 64 bits.
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || p != last) {
      pos_ = start;
      fail("integer out of range");
    }
    return make_int(v);
  }
  double f = 0;
  auto [p, ec] = std::from_chars(first, last, f, std::chars_format::general);
  // from_chars gives the same error for both directions. `1e400` has magnitude 1 + 400 and becomes
  // infinity; `0.001e-400` has -2 - 400 and becomes 0. A mantissa without any nonzero digit gets
  // -100000 as its base.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the decimal magnitude.
    const long magnitude = (int_digits > 0 ? int_digits : (frac_nonzero ? -frac_zeros : -100000)) + exponent;
    f = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != last) {
    pos_ = start;
    fail("invalid number");
  }
  out.type = Number::Type::Float;
  out.f = neg ? -f : f;
  return out;
}

// ---- strings and characters ----

void RonSource::check_utf8(std::size_t from, std::size_t to) {
  const char* d = text_.data();
  for (std::size_t i = from; i < to;) {
    if (static_cast<unsigned char>(d[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_decode(d + i, d + to, cp);
    if (len == 0) {
      pos_ = i;
      fail("invalid UTF-8 in string");
    }
    i += len;
  }
}

// Starts on the backslash and leaves pos_ behind the escape. Inside a string the result may be
// kNoChar, which the caller must not append; in a character literal a line break after the
// backslash is an error.
char32_t RonSource::parse_escape(bool in_char) {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const std::size_t esc = pos_;
  ++pos_;  // the backslash
  if (pos_ >= n) fail("unexpected end of input in an escape");
  const char c = d[pos_++];
  auto hex_digits = [&](int count) {
    std::uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
      const int h = pos_ < n ? hex_value(static_cast<unsigned char>(d[pos_])) : -1;
      if (h < 0) fail_expected("a hexadecimal digit");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return v;
  };
  // Reports at the backslash, while a wrong digit is reported where it stands.
  auto invalid = [&](std::string_view why) {
    pos_ = esc;
    fail(fmt::format("invalid escape: {}", why));
  };
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    case '/': return '/';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '0': return '\0';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'x': {
      const std::uint32_t v = hex_digits(2);
      if (v > 0x7F) invalid("`\\x` takes values up to 7f");
      return v;
    }
    case 'u': {
      std::uint32_t v = 0;
      if (pos_ < n && d[pos_] == '{') {
        ++pos_;
        int count = 0;
        while (pos_ < n && d[pos_] != '}') {
          const int h = hex_value(static_cast<unsigned char>(d[pos_]));
          if (h < 0 && d[pos_] == '_') {
            ++pos_;
            continue;
          }
          if (h < 0) fail_expected("a hexadecimal digit or `}`");
          if (++count > 6) invalid("more than six hexadecimal digits");
          v = v * 16 + static_cast<std::uint32_t>(h);
          ++pos_;
        }
        if (pos_ >= n) fail_expected("`}`");
        ++pos_;
        if (count == 0) invalid("no hexadecimal digits");
      } else {
        v = hex_digits(4);
        if (v >= 0xD800 && v <= 0xDBFF && pos_ + 1 < n && d[pos_] == '\\' && d[pos_ + 1] == 'u') {
          pos_ += 2;
          const std::uint32_t low = hex_digits(4);
          if (low < 0xDC00 || low > 0xDFFF) invalid("unpaired surrogate");
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) invalid("not a Unicode scalar value");
      return v;
    }
    case '\n':
    case '\r':
      if (!in_char) {
        // A line continuation: the break and the leading white space of the next line vanish.
        while (pos_ < n && (d[pos_] == ' ' || d[pos_] == '\t' || d[pos_] == '\n' || d[pos_] == '\r')) ++pos_;
        return kNoChar;
      }
      [[fallthrough]];
    default: invalid(fmt::format("unknown escape character `{}`", c));
  }
  // Not reached: every case above returns or throws.
  return 0;
}

// Expects classify to have returned String. The result points into text_ when nothing had to be
// decoded, and otherwise into scratch_, where the next string with escapes or number with
// underscores overwrites it. Callers must use or copy it before reading on.
std::string_view RonSource::parse_string() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  if (d[pos_] == 'r') {
    std::size_t p = pos_ + 1;
    std::size_t hashes = 0;
    while (p < n && d[p] == '#') {
      ++hashes;
      ++p;
    }
    const std::size_t body = p + 1;  // after the opening quote
    // Looks for a quote followed by as many `#` as opened the string. In `r#"a"b"#` the quote
    // after `a` is followed by `b`, so it is content and the search goes on from the next byte.
    for (std::size_t q = body;;) {
      const void* hit = q < n ? std::memchr(d + q, '"', n - q) : nullptr;
      if (!hit) fail("unterminated raw string");
      q = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
      std::size_t k = 0;
      while (k < hashes && q + 1 + k < n && d[q + 1 + k] == '#') ++k;
      if (k == hashes) {
        check_utf8(body, q);
        pos_ = q + 1 + hashes;
        return text_.substr(body, q - body);
      }
      ++q;
    }
  }
  ++pos_;  // the opening quote
  std::size_t run = pos_;
  bool escaped = false;
  for (;;) {
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(d[pos_]);
      // Control characters and line breaks are taken as they stand; only a quote, a backslash or
      // invalid UTF-8 interrupts the scan.
      if (c == '"' || c == '\\') break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      char32_t cp = 0;
      const std::size_t len = utf8_decode(d + pos_, d + n, cp);
      if (len == 0) fail("invalid UTF-8 in string");
      pos_ += len;
    }
    if (pos_ >= n) {
      // Points the error to where the string opens, as the end of input would tell little about
      // which quote is unmatched.
      pos_ = start;
      fail("unterminated string");
    }
    if (d[pos_] == '"') {
      if (!escaped) {
        const std::string_view body = text_.substr(run, pos_ - run);
        ++pos_;
        return body;
      }
      scratch_.append(d + run, pos_ - run);
      ++pos_;
      return scratch_;
    }
    if (!escaped) {
      // The first escape switches to building the text in scratch_, and from then on each plain
      // stretch since run is appended before the decoded character.
      scratch_.clear();
      escaped = true;
    }
    scratch_.append(d + run, pos_ - run);
    const char32_t cp = parse_escape(false);
    if (cp != kNoChar) append_utf8(scratch_, cp);
    run = pos_;
  }
}

char32_t RonSource::parse_char() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  ++pos_;  // the opening quote
  if (pos_ >= n) fail("unterminated character literal");
  char32_t cp = 0;
  if (d[pos_] == '\\') {
    cp = parse_escape(true);
  } else if (d[pos_] == '\'') {
    pos_ = start;
    fail("empty character literal");
  } else {
    const std::size_t len = utf8_decode(d + pos_, d + n, cp);
    if (len == 0) fail("invalid UTF-8 in character literal");
    pos_ += len;
  }
  // Anything other than the closing quote means too many characters, as in `'ab'`, or no end at
  // all; both are reported at the opening quote.
  if (!at('\'')) {
    pos_ = start;
    fail("a character literal holds exactly one character");
  }
  ++pos_;
  return cp;
}

// ---- whole values ----

template <bool Build> Content RonSource::parse_any() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  switch (classify(pos_)) {
    case Tok::Eof:
    case Tok::Close:
    case Tok::Other: fail_expected("a value");
    case Tok::LParen: {
      open_raw();
      Content c = parse_paren_body<Build>();
      leave();
      return c;
    }
    case Tok::LBracket: {
      open_raw();
      std::vector<Content> items;
      bool first = true;
      while (next_element(']', first)) {
        Content v = parse_any<Build>();
        if constexpr (Build) items.push_back(std::move(v));
      }
      leave();
      return Build ? Content::seq(std::move(items)) : Content();
    }
    case Tok::LBrace: {
      open_raw();
      // Keys and values alternate in one flat list, so `{1: 2, 3: 4}` is passed on as 1, 2, 3, 4.
      // Duplicate keys are kept here.
      std::vector<Content> flat;
      bool first = true;
      while (next_element('}', first)) {
        Content k = parse_any<Build>();
        skip_ws();
        expect(':');
        skip_ws();
        Content v = parse_any<Build>();
        if constexpr (Build) {
          flat.push_back(std::move(k));
          flat.push_back(std::move(v));
        }
      }
      leave();
      return Build ? Content::map(std::move(flat)) : Content();
    }
    case Tok::String: {
      const std::string_view s = parse_string();
      return Build ? Content::string(std::string(s)) : Content();
    }
    case Tok::Char: {
      const char32_t c = parse_char();
      return Content::character(c);
    }
    case Tok::Number:
    case Tok::Float: {
      const Number v = parse_number();
      if (v.type == Number::Type::Unsigned) return Content::unsigned_int(v.u);
      if (v.type == Number::Type::Signed) return Content::signed_int(v.i);
      return Content::floating(v.f);
    }
    case Tok::True: pos_ += 4; return Content::boolean(true);
    case Tok::False: pos_ += 5; return Content::boolean(false);
    case Tok::None: pos_ += 4; return Content::null();
    case Tok::Some: {
      pos_ += 4;
      skip_ws();
      if (!at('(')) fail_expected("`(`");
      open_raw();
      skip_ws();
      Content inner = parse_any<Build>();
      skip_ws();
      if (at(',')) {
        ++pos_;
        skip_ws();
      }
      expect(')');
      leave();
      return Build ? Content::some(std::move(inner)) : Content();
    }
    case Tok::Ident: {
      std::size_t end = 0;
      const std::string_view id = ident_at(pos_, &end, nullptr);
      bool unterminated = false;
      const std::size_t p = ws_end(end, &unterminated);
      if (!unterminated && p < n && d[p] == '(') {
        // A struct or tuple struct name: the value is what the parentheses hold.
        pos_ = p;
        open_raw();
        Content c = parse_paren_body<Build>();
        leave();
        return c;
      }
      // A bare name, such as a variant without payload, is kept as a string.
      pos_ = end;
      return Build ? Content::string(std::string(id)) : Content();
    }
  }
  return Content();
}

// Entered behind the `(`, and consumes the matching `)`. Empty parentheses have to be settled
// first, since at_field_start would take the `)` for a struct with no fields.
template <bool Build> Content RonSource::parse_paren_body() {
  skip_ws();
  if (at(')')) {
    ++pos_;
    return Content::unit();
  }
  if (at_field_start(pos_)) return parse_struct_body<Build>();
  std::vector<Content> items;
  bool first = true;
  while (next_element(')', first)) {
    Content v = parse_any<Build>();
    if constexpr (Build) items.push_back(std::move(v));
  }
  return Build ? Content::seq(std::move(items)) : Content();
}

// Reads fields up to and including the `)`. read_whole calls it directly for fields standing in a
// variant's own parentheses, which were already counted when the variant was opened.
template <bool Build> Content RonSource::parse_struct_body() {
  std::vector<Content> flat;
  bool first = true;
  while (next_element(')', first)) {
    const std::string_view key = read_ident("a field name");
    skip_ws();
    expect(':');
    skip_ws();
    Content v = parse_any<Build>();
    if constexpr (Build) {
      flat.push_back(Content::string(std::string(key)));
      flat.push_back(std::move(v));
    }
  }
  return Build ? Content::map(std::move(flat)) : Content();
}

// Counts a nesting level without pushing a frame, for the recursive parser that keeps its state in
// local variables. Each use needs its leave().
void RonSource::open_raw() {
  enter();
  ++pos_;
}

template <bool Build> Content RonSource::read_whole() {
  // Has to be read before value_start, which clears the flag it tests.
  const bool in_variant = fresh_variant();
  value_start();
  // For `A()` the `)` stays unread and enum_end consumes it. For `A(x: 1)` parse_struct_body has
  // consumed it, so `closed` tells enum_end not to expect another. For `A(5)` the value is read as
  // usual and `)` is again left to enum_end.
  if (in_variant) {
    // A variant's parentheses may hold the fields of its payload directly, or nothing.
    if (at(')')) return Content::unit();
    if (at_field_start(pos_)) {
      Content c = parse_struct_body<Build>();
      stack_.back().closed = true;
      return c;
    }
  }
  return parse_any<Build>();
}

// Reads the next value into a Content tree that can be examined later; skip below moves over it
// with the same checks.
Content RonSource::buffer() { return read_whole<true>(); }

void RonSource::skip() { read_whole<false>(); }

// Call after the last value. Only white space and comments may remain; head runs here too, in case
// nothing was read before.
void RonSource::finish() {
  head();
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters");
}

// ---- the reader interface ----

Kind RonSource::peek() {
  prepare();
  switch (classify(pos_)) {
    case Tok::Eof:
    case Tok::Close: return Kind::End;
    case Tok::LParen: return paren_kind(pos_);
    case Tok::LBracket: return Kind::Seq;
    case Tok::LBrace: return Kind::Map;
    case Tok::String: return Kind::String;
    case Tok::Char: return Kind::Char;
    case Tok::Number: {
      const std::size_t start = pos_;
      const Number v = parse_number();
      pos_ = start;
      return v.type == Number::Type::Unsigned ? Kind::Unsigned : v.type == Number::Type::Signed ? Kind::Signed : Kind::Float;
    }
    case Tok::Float: return Kind::Float;
    case Tok::True:
    case Tok::False: return Kind::Bool;
    case Tok::None: return Kind::Null;
    case Tok::Some:
    case Tok::Ident: {
      std::size_t end = 0;
      ident_at(pos_, &end, nullptr);
      const std::size_t p = ws_end(end, nullptr);
      const bool paren = p < text_.size() && text_[p] == '(';
      // `Some` without parentheses is reported as a plain name, which enum_variant can read. Other
      // names take the kind of what their parentheses hold, so `Point(x: 1)` is a Map.
      if (classify(pos_) == Tok::Some) return paren ? Kind::Some : Kind::Ident;
      return paren ? paren_kind(p) : Kind::Ident;
    }
    case Tok::Other: fail_expected("a value");
  }
  return Kind::End;
}

bool RonSource::boolean(std::string_view expected) {
  value_start();
  const Tok t = classify(pos_);
  if (t == Tok::True) {
    pos_ += 4;
    return true;
  }
  if (t == Tok::False) {
    pos_ += 5;
    return false;
  }
  invalid_type_here(expected);
}

// Accepts integers from 0 to max. Integers outside the range are invalid values, while a float is
// an invalid type even if whole, as in `1.0`. pos_ goes back to the number so that the error
// points to it.
std::uint64_t RonSource::unsigned_int(std::string_view expected, std::uint64_t max) {
  value_start();
  const Tok t = classify(pos_);
  if (t != Tok::Number && t != Tok::Float) invalid_type_here(expected);
  const std::size_t start = pos_;
  const Number v = parse_number();
  switch (v.type) {
    case Number::Type::Unsigned:
      if (v.u > max) {
        pos_ = start;
        fail_invalid_value(unexpected_unsigned(v.u), expected);
      }
      return v.u;
    case Number::Type::Signed: pos_ = start; fail_invalid_value(unexpected_signed(v.i), expected);
    case Number::Type::Float: break;
  }
  pos_ = start;
  fail_invalid_type(unexpected_float(v.f), expected);
}

std::int64_t RonSource::signed_int(std::string_view expected, std::int64_t min, std::int64_t max) {
  value_start();
  const Tok t = classify(pos_);
  if (t != Tok::Number && t != Tok::Float) invalid_type_here(expected);
  const std::size_t start = pos_;
  const Number v = parse_number();
  switch (v.type) {
    case Number::Type::Unsigned:
      // The comparison is made in unsigned arithmetic, so max must not be negative. With max =
      // 127, the text 200 is refused here. min is not tested on this branch, which relies on min
      // being at most zero.
      if (v.u > static_cast<std::uint64_t>(max)) {
        pos_ = start;
        fail_invalid_value(unexpected_unsigned(v.u), expected);
      }
      return static_cast<std::int64_t>(v.u);
    case Number::Type::Signed:
      if (v.i < min || v.i > max) {
        pos_ = start;
        fail_invalid_value(unexpected_signed(v.i), expected);
      }
      return v.i;
    case Number::Type::Float: break;
  }
  pos_ = start;
  fail_invalid_type(unexpected_float(v.f), expected);
}

double RonSource::number(std::string_view expected, bool allow_null) {
  value_start();
  const Tok t = classify(pos_);
  // Where the caller allows it, `None` stands for NaN. Integers are accepted as well, since
  // parse_number fills f for them.
  if (t == Tok::None && allow_null) {
    pos_ += 4;
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (t != Tok::Number && t != Tok::Float) invalid_type_here(expected);
  return parse_number().f;
}

std::string RonSource::string(std::string_view expected) { return std::string(string_view(expected)); }

// The view may lie in scratch_, so it holds only until the next read; string() above returns a
// copy for longer use.
std::string_view RonSource::string_view(std::string_view expected) {
  value_start();
  if (classify(pos_) != Tok::String) invalid_type_here(expected);
  return parse_string();
}

char32_t RonSource::character(std::string_view expected) {
  value_start();
  if (classify(pos_) != Tok::Char) invalid_type_here(expected);
  return parse_char();
}

void RonSource::unit(std::string_view expected) {
  value_start();
  if (!at('(')) invalid_type_here(expected);
  // White space and comments may stand between the parentheses. pos_ moves once the `)` is found,
  // so an error still describes the value from its start.
  const std::size_t p = ws_end(pos_ + 1, nullptr);
  if (!(p < text_.size() && text_[p] == ')')) invalid_type_here(expected);
  pos_ = p + 1;
}

// Returns false for `None`, which is then fully read. After true, the caller reads the inner value
// and calls option_end; options_ remembers whether there is a `)` to close. Calling option_end
// after false would take the entry of an enclosing option.
bool RonSource::option_begin() {
  prepare();
  const Tok t = classify(pos_);
  if (t == Tok::None) {
    value_start();
    pos_ += 4;
    return false;
  }
  if (t == Tok::Some) {
    const std::size_t p = ws_end(pos_ + 4, nullptr);
    if (p < text_.size() && text_[p] == '(') {
      value_start();
      pos_ = p;
      open(FrameType::Some, ')');
      options_.push_back(true);
      return true;
    }
  }
  // With the extension, `5` reads as `Some(5)`. value_start is not called here, because the inner
  // read calls it and the enclosing frame must advance once per value.
  if (ext_.implicit_some) {
    // The value itself, read by the caller; nothing to close.
    options_.push_back(false);
    return true;
  }
  invalid_type_here("an option (`None` or `Some(...)`)");
}

void RonSource::option_end() {
  if (options_.empty()) return;
  const bool wrapped = options_.back();
  options_.pop_back();
  if (wrapped) close_paren(FrameType::Some);
}

// Opens a struct written as `(x: 1)` or `Point(x: 1)`; the name is optional, but a different one
// is an error. Inside a fresh variant the fields may also stand directly in its parentheses, as in
// `Move(x: 1)`.
StructForm RonSource::struct_begin(std::string_view name, std::string_view expected) {
  const bool in_variant = fresh_variant();
  value_start();
  if (in_variant && at_field_start(pos_)) {
    // The variant's parentheses hold the fields: they close the struct too.
    Frame f{FrameType::Struct, ')'};
    // A shared frame has no bracket of its own, so nothing is consumed and it is left out of the
    // depth count. When its fields end, struct_key marks the variant as closed.
    f.shared = true;
    f.counted = false;
    f.name = name;
    stack_.push_back(f);
    return StructForm::Map;
  }
  const Tok t = classify(pos_);
  if (t == Tok::Ident) {
    std::size_t end = 0;
    const std::string_view id = ident_at(pos_, &end, nullptr);
    if (id != name) fail(fmt::format("unexpected struct name `{}`, expected `{}`", id, name));
    pos_ = end;
    skip_ws();
    if (!at('(')) fail_expected("`(`");
  } else if (t != Tok::LParen) {
    invalid_type_here(expected);
  }
  open(FrameType::Struct, ')', name);
  return StructForm::Map;
}

// Returns the next field name, a view into text_, and stops behind the colon; the value must be
// read or skipped before the next call. At the end it pops the frame but keeps the name for a
// missing field message.
bool RonSource::struct_key(std::string_view& key) {
  Frame& f = top(FrameType::Struct);
  if (!next_element(')', f.first)) {
    closed_struct_ = f.name;
    // Copied before pop destroys the frame. After the pop, the top is the variant whose `)` was
    // just consumed.
    const bool shared = f.shared;
    pop();
    if (shared && !stack_.empty()) stack_.back().closed = true;
    return false;
  }
  key = read_ident("a field name");
  skip_ws();
  expect(':');
  return true;
}

// Accepts `[1, 2]` and `(1, 2)` alike, so tuples are read through the same calls. The frame
// remembers the bracket that seq_next has to find.
void RonSource::seq_begin(std::string_view expected) {
  value_start();
  if (at('[')) return open(FrameType::Seq, ']');
  if (at('(')) return open(FrameType::Seq, ')');
  invalid_type_here(expected);
}

bool RonSource::seq_next() {
  Frame& f = top(FrameType::Seq);
  if (next_element(f.close, f.first)) return true;
  pop();
  return false;
}

void RonSource::map_begin(std::string_view expected) {
  value_start();
  if (!at('{')) invalid_type_here(expected);
  open(FrameType::Map, '}');
}

bool RonSource::map_next() {
  Frame& f = top(FrameType::Map);
  // A colon still pending means that the last key was read without its value.
  if (f.colon) fail_expected("`:`");
  if (!next_element('}', f.first)) {
    pop();
    return false;
  }
  f.key_next = true;
  return true;
}

// Accepts `Meters(5)` and `(5)`, and with unwrap_newtypes the bare `5`. newtypes_ records which
// form was found so that newtype_end knows whether a `)` is due. In the bare form the enclosing
// frame is left for the inner read to advance.
void RonSource::newtype_begin(std::string_view name) {
  prepare();
  const char* d = text_.data();
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  std::size_t end = 0;
  const bool named = classify(pos_) == Tok::Ident;
  const std::string_view id = named ? ident_at(pos_, &end, nullptr) : std::string_view{};
  const std::size_t after_name = named ? ws_end(end, nullptr) : pos_;
  const bool named_paren = named && after_name < n && d[after_name] == '(';
  if (named_paren && id == name) p = after_name;
  if (p < n && d[p] == '(') {
    value_start();
    pos_ = p;
    open(FrameType::Newtype, ')');
    newtypes_.push_back(true);
    return;
  }
  if (ext_.unwrap_newtypes) {
    newtypes_.push_back(false);
    return;
  }
  if (named_paren) fail(fmt::format("unexpected struct name `{}`, expected `{}`", id, name));
  invalid_type_here(fmt::format("newtype struct {}", name));
}

void RonSource::newtype_end() {
  if (newtypes_.empty()) return;
  const bool wrapped = newtypes_.back();
  newtypes_.pop_back();
  if (wrapped) close_paren(FrameType::Newtype);
}

// Reads just the name, returned without any `r#`. None, Some, inf and NaN are allowed as names
// because classify gives those words tokens of their own. The caller goes on with enum_has_payload
// or enum_unit, which settle whether parentheses follow.
std::string RonSource::enum_variant(std::string_view expected) {
  value_start();
  const Tok t = classify(pos_);
  if (t != Tok::Ident && t != Tok::None && t != Tok::Some && t != Tok::Float) invalid_type_here(expected);
  std::size_t end = 0;
  const std::string_view id = ident_at(pos_, &end, nullptr);
  pos_ = end;
  variant_pending_ = true;
  variant_payload_ = false;
  return std::string(id);
}

// The first call after enum_variant looks for `(` and opens the payload; further calls repeat the
// answer. Ask before reading the payload, because a nested enum overwrites these flags.
bool RonSource::enum_has_payload() {
  if (!variant_pending_) return variant_payload_;
  variant_pending_ = false;
  const std::size_t p = ws_end(pos_, nullptr);
  variant_payload_ = p < text_.size() && text_[p] == '(';
  if (variant_payload_) {
    pos_ = p;
    open(FrameType::Variant, ')');
  }
  return variant_payload_;
}

// Asserts that no payload follows, whether or not enum_has_payload was asked first. Even empty
// parentheses, as in `A()`, count as a payload here.
void RonSource::enum_unit() {
  if (variant_pending_) {
    variant_pending_ = false;
    const std::size_t p = ws_end(pos_, nullptr);
    if (p < text_.size() && text_[p] == '(') {
      pos_ = p;
      fail_invalid_type("newtype variant", "unit variant");
    }
  } else if (variant_payload_) {
    variant_payload_ = false;
    fail_invalid_type("newtype variant", "unit variant");
  }
}

// Goes by the top frame and not by the flags, which a nested enum may have changed. If the
// payload's fields shared the parentheses, their `)` is already consumed and the frame is just
// dropped.
void RonSource::enum_end() {
  variant_pending_ = false;
  variant_payload_ = false;
  if (stack_.empty() || stack_.back().type != FrameType::Variant) return;
  if (stack_.back().closed) return pop();
  close_paren(FrameType::Variant);
}

// ---- RonSink ----

void RonSink::newline() {
  out_ += "\r\n";
  out_.append(static_cast<std::size_t>(level_) * 4, ' ');
}

// Writes what must stand between the previous item and this one, and so has to run once before
// each value. Sequence items and map keys start a new line, and tuple items stay on one line.
void RonSink::before_value() {
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  switch (f.ctx) {
    case Ctx::Seq:
      if (f.count) out_ += ',';
      newline();
      ++f.count;
      break;
    case Ctx::Map:
      if (f.key_next) {
        if (f.count) out_ += ',';
        newline();
        f.key_next = false;
      } else {
        // The count goes up with the value and not with the key, so it counts whole pairs and the
        // comma comes before the second key.
        out_ += ": ";
        f.key_next = true;
        ++f.count;
      }
      break;
    case Ctx::Tuple:
      if (f.count) out_ += ", ";
      ++f.count;
      break;
    // field() has already written the separator and name of a struct member, and a Paren frame
    // holds a single value, so neither needs anything here.
    case Ctx::Struct:
    case Ctx::Paren: break;
  }
}

void RonSink::open(Ctx ctx, std::string_view text) {
  before_value();
  if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
    throw RonWriteError(fmt::format("exceeded the nesting limit of {} levels", kMaxDepth));
  }
  out_ += text;
  stack_.push_back(Frame{ctx});
  // Only block containers indent their content. `Some(`, tuples and variants stay on the current
  // line and leave level_ alone, so they must be closed with close_paren and not close_block,
  // which lowers it.
  if (ctx == Ctx::Struct || ctx == Ctx::Seq || ctx == Ctx::Map) ++level_;
}

void RonSink::close_block(char bracket) {
  const Frame f = stack_.back();
  stack_.pop_back();
  // Lowered before the line break so that the bracket lines up with the line that opened the
  // block. A list of 1 and 2 gives `[`, two indented lines each ending in a comma, then `]`; an
  // empty one stays `[]`.
  --level_;
  if (f.count) {
    out_ += ',';
    newline();
  }
  out_ += bracket;
}

void RonSink::close_paren() {
  stack_.pop_back();
  out_ += ')';
}

void RonSink::null() {
  before_value();
  out_ += "()";
}

void RonSink::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void RonSink::unsigned_int(std::uint64_t v) {
  before_value();
  // 24 characters are enough: the largest unsigned 64-bit value has 20 digits, and the smallest
  // signed one takes 20 with its sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void RonSink::signed_int(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void RonSink::f64(double v) {
  before_value();
  append_f64_plain(out_, v);
}

void RonSink::f32(float v) {
  before_value();
  append_f32_plain(out_, v);
}

void RonSink::string(std::string_view v) {
  before_value();
  out_ += '"';
  append_escaped(out_, v);
  out_ += '"';
}

void RonSink::character(char32_t c) {
  before_value();
  std::string utf8;
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  append_utf8(utf8, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? char32_t{0xFFFD} : c);
  out_ += '\'';
  append_escaped(out_, utf8);
  out_ += '\'';
}

void RonSink::none() {
  before_value();
  out_ += "None";
}

void RonSink::some_begin() { open(Ctx::Paren, "Some("); }
void RonSink::some_end() { close_paren(); }

// The struct name is dropped, which struct_begin of the reader accepts because names are optional
// there.
void RonSink::struct_begin(std::string_view) { open(Ctx::Struct, "("); }

// Call before each member's value. It writes comma, line break and name itself, so before_value
// adds nothing and the value follows on the same line. A name such as `a-b` is written as `r#a-b`,
// which read_ident turns back into `a-b`.
void RonSink::field(std::string_view name) {
  Frame& f = stack_.back();
  if (f.count) out_ += ',';
  newline();
  if (!is_identifier(name)) out_ += "r#";
  out_ += name;
  out_ += ": ";
  ++f.count;
}

void RonSink::struct_end() { close_block(')'); }
void RonSink::seq_begin() { open(Ctx::Seq, "["); }
void RonSink::seq_end() { close_block(']'); }
void RonSink::map_begin() { open(Ctx::Map, "{"); }
void RonSink::map_end() { close_block('}'); }
void RonSink::tuple_begin() { open(Ctx::Tuple, "("); }
void RonSink::tuple_end() { close_paren(); }
void RonSink::newtype_begin(std::string_view) { open(Ctx::Paren, "("); }
void RonSink::newtype_end() { close_paren(); }

void RonSink::unit_variant(std::string_view name) {
  before_value();
  out_ += name;
}

// open writes the separator and the name, so the parenthesis has to be added afterwards. A struct
// payload brings its own pair, giving `Move((` and so on, which the reader accepts next to the
// shared form.
void RonSink::variant_begin(std::string_view name) {
  open(Ctx::Paren, name);
  out_ += '(';
}

void RonSink::variant_end() { close_paren(); }

}  // namespace orvane::core::serial
