/*
 * Parses JSON text straight into typed reading calls and writes JSON from the matching typed
 * calls, building a tree only when a value must be buffered. The source moves one cursor through
 * the text and keeps what is due next in flags: whether a comma may be missing, whether a map key
 * comes next, and whether a colon is still unread. The sink works out commas, colons and quoted
 * keys from a stack of frames that count what has been written. Beneath both, word and vector
 * routines scan or copy strings in blocks and leave the remainder to byte loops.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "orvane/core/base/escape.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_escape.hpp"

namespace orvane::core::serial {

// ---- string text ----

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// The first byte tells the length and each later byte carries six bits: U+20AC gives E2 82 AC.
// Nothing is checked, so c must be a real code point and no surrogate.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}


namespace {

// A byte times kOnes is that byte repeated eight times.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// The high bit of each byte of `w` that is zero; exact per byte (no carry crosses a byte).
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & ~kHigh) + ~kHigh) | w) & kHigh; }
// The same for bytes below 0x20.
constexpr std::uint64_t control_bytes(std::uint64_t w) { return ~(((w & ~kHigh) + 0x60 * kOnes) | w) & kHigh; }
// The same for the bytes a JSON string escapes: a quote, a backslash or a control character.
constexpr std::uint64_t escaped_bytes(std::uint64_t w) {
  // The xor turns a matching byte into zero. For controls, adding 0x60 leaves the high bit clear
  // up to 0x1F (0x7F) and sets it from 0x20 (0x80). Bytes from 0x80 up are not taken for controls,
  // as their own high bit is ored in.
  return zero_bytes(w ^ ('"' * kOnes)) | zero_bytes(w ^ ('\\' * kOnes)) | control_bytes(w);
}

}  // namespace

namespace {

// Where the count of an array's elements stands between two bytes of its text.
struct ArrayScan {
  // Starts at 1 because commas are counted and the first element has none before it; the caller
  // has ruled out an empty array.
  std::size_t count = 1;
  std::size_t depth = 1;
  bool in_string = false;
  bool escaped = false;  // the byte before was a backslash inside a string

  // One byte; true when it closed the array.
  bool step(char c) {
    // Inside a string, brackets and commas are plain text; the one question is where the string
    // ends.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      return false;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      // Both kinds of bracket share one depth and mismatched pairs go unnoticed. That is enough
      // for a size hint, as the parser proper reports them.
      case '{': ++depth; break;
      case ']':
      case '}': return --depth == 0;
      case ',':
        if (depth == 1) ++count;
        break;
      default: break;
    }
    return false;
  }
};

#if defined(__SSE2__)
// Sixty-four bytes of text, loaded once.
struct Block64 {
  __m128i part[4];
  // The loads accept an address of whatever alignment, but 64 bytes must be readable from p.
  explicit Block64(const char* p) {
    for (int k = 0; k < 4; ++k) part[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  }
  // One bit per byte that equals `c`.
  std::uint64_t equal(char c) const {
    const __m128i v = _mm_set1_epi8(c);
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
      // Each part yields 16 bits, shifted into place so that bit i stands for byte i of the text.
      // The cast to 16 bits keeps sign bits out of the wider mask.
      m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(part[k], v)))) << (16 * k);
    }
    return m;
  }
  // One bit per byte that equals `c` once its 0x20 bit is set: `{` finds `[` as well, `}` finds `]`.
  std::uint64_t equal_folded(char c) const {
    // 0x5B and 0x7B both become 0x7B, and 0x5D and 0x7D both become 0x7D; no other byte folds onto
    // these, so the match is exact.
    const __m128i v = _mm_set1_epi8(c), fold = _mm_set1_epi8(0x20);
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i folded = _mm_or_si128(part[k], fold);
      m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, v)))) << (16 * k);
    }
    return m;
  }
};
#endif

}  // namespace

// Counts the elements of the array that starts at or just after the given place. 0 means no count:
// another kind of value, an empty array, or one that is not closed before the text ends.
std::size_t scan_array_size(std::string_view text, std::size_t at) {
  const char* d = text.data();
  const std::size_t n = text.size();
  std::size_t i = at;
  const auto skip_blank = [&] {
    while (i < n && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r')) ++i;
  };
  skip_blank();
  // The hint may be asked for while the colon after a key is still unread.
  if (i < n && d[i] == ':') {
    ++i;
    skip_blank();
  }
  if (i >= n || d[i] != '[') return 0;
  ++i;
  skip_blank();
  if (i < n && d[i] == ']') return 0;
  ArrayScan scan;
#if defined(__SSE2__)
  // Sixty-four bytes at a time: the quotes give which bytes lie in strings (a running parity),
  // and only the brackets and commas outside them are looked at. A block with a backslash, or
  // one that starts right after one, goes byte by byte.
  while (i + 64 <= n) {
    const Block64 block(d + i);
    if (scan.escaped || block.equal('\\') != 0) {
      const std::size_t end = i + 64;
      // Runs past the block while a backslash still waits for its byte, so the next block does not
      // begin in the middle of an escape.
      for (; i < end || scan.escaped; ++i) {
        if (i >= n) return 0;
        if (scan.step(d[i])) return scan.count;
      }
      continue;
    }
    const std::uint64_t quotes = block.equal('"');
    std::uint64_t inside = quotes;  // bit k: an odd number of quotes at or before byte k
    // Doubling shifts make each bit the xor of the quotes up to it. Quotes at bytes 2 and 5 set
    // bits 2, 3 and 4: the opening quote counts as inside and the closing one as outside, which is
    // harmless as neither is a bracket or comma.
    for (int shift = 1; shift < 64; shift *= 2) inside ^= inside << shift;
    // A block that begins within a string has the parity the other way round.
    if (scan.in_string) inside = ~inside;
    const std::uint64_t outside = ~inside;
    const std::uint64_t opens = block.equal_folded('{') & outside;
    std::uint64_t brackets = opens | (block.equal_folded('}') & outside);
    const std::uint64_t commas = block.equal(',') & outside;
    // Between two brackets the depth stands still: the commas of such a stretch at depth 1 are
    // counted at once.
    std::uint64_t from = ~std::uint64_t{0};  // the bytes after the last bracket passed
    // For "1,[2,3],4]" after the opening bracket, the commas are at 1, 4, 7 and the brackets at 2,
    // 6, 9. Bracket 2 adds comma 1, bracket 6 adds none since the depth is 2, and bracket 9 adds
    // comma 7 and closes the array: count 3.
    while (brackets != 0) {
      // Isolates the lowest set bit, the next bracket in text order; bit - 1 then covers the bytes
      // before it.
      const std::uint64_t bit = brackets & (~brackets + 1);
      if (scan.depth == 1) scan.count += static_cast<std::size_t>(std::popcount(commas & from & (bit - 1)));
      if (opens & bit) {
        ++scan.depth;
      } else if (--scan.depth == 0) {
        return scan.count;
      }
      // For a bracket at byte 63 the shift wraps to 0 and the mask comes out empty, as no byte
      // follows.
      from = ~((bit << 1) - 1);
      brackets &= brackets - 1;
    }
    if (scan.depth == 1) scan.count += static_cast<std::size_t>(std::popcount(commas & from));
    // The parity at the last byte tells whether the next block begins inside a string.
    scan.in_string = (inside >> 63) != 0;
    i += 64;
  }
#endif
  // Takes the last bytes, or the whole text without SSE2, and goes on from the state the blocks
  // left.
  for (; i < n; ++i) {
    if (scan.step(d[i])) return scan.count;
  }
  return 0;
}

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
std::size_t escape_extra(unsigned char c) { return common_escape(c).empty() && c != '\b' && c != '\f' ? 5 : 1; }

// Writes at p without a bounds check and returns the place after the escape; two to six bytes must
// be free there.
char* write_escape(char* p, unsigned char c) {
  *p++ = '\\';
  if (const auto e = common_escape(c); !e.empty()) {
    *p++ = e[1];
  } else if (c == '\b') {
    *p++ = 'b';
  } else if (c == '\f') {
    *p++ = 'f';
  } else {
    *p++ = 'u';
    *p++ = '0';
    *p++ = '0';
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
  }
  return p;
}

}  // namespace

std::size_t json_escaped_size(std::string_view s) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t extra = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    const std::uint64_t m = escaped_bytes(w);
    if (m == 0) continue;
    // With no control character in the word, each flagged byte is a quote or backslash and grows
    // by exactly one. The product adds the eight flags up in its top byte: three flagged bytes
    // give 3.
    if (control_bytes(w) == 0) {
      extra += static_cast<std::size_t>(((m >> 7) * kOnes) >> 56);  // one bit per byte: their sum
    } else {
      // Control characters may add one byte or five, so each is looked at by itself.
      for (std::size_t k = 0; k < 8; ++k) {
        if (needs_escape(static_cast<unsigned char>(d[i + k]))) extra += escape_extra(static_cast<unsigned char>(d[i + k]));
      }
    }
  }
  for (; i < n; ++i) {
    if (needs_escape(static_cast<unsigned char>(d[i]))) extra += escape_extra(static_cast<unsigned char>(d[i]));
  }
  return n + extra;
}

// A whole word is stored ahead of the next escape: at least eight bytes of room remain while
// eight of input do, each byte giving one or more.
char* write_json_escaped(char* p, std::string_view s) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    // Stores the word before knowing whether it is clean. The bytes from the first escape on are
    // overwritten by that escape and by what follows it.
    std::memcpy(p, &w, 8);
    const std::uint64_t m = escaped_bytes(w);
    if (m == 0) {
      p += 8;
      i += 8;
      continue;
    }
    // The first byte in text order is the lowest of the word on a little-endian host and the
    // highest on a big-endian one. A flag in byte 3 counts 31 or 24 zeros, and both give k = 3.
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(m) : std::countl_zero(m);
    const auto k = static_cast<std::size_t>(bit / 8);
    // The k plain bytes before the escape are already in place; reading resumes just after the
    // escaped byte.
    p = write_escape(p + k, static_cast<unsigned char>(d[i + k]));
    i += k + 1;
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(d[i]);
    if (needs_escape(c)) p = write_escape(p, c);
    else *p++ = static_cast<char>(c);
  }
  return p;
}

// Two passes: the escaped size is counted first, so that a long string (a large SVG has a quote
// every few bytes) is written into room made once, with no per-escape append. Both go eight
// bytes at a time, a step per escaped byte.
void append_json_string(std::string& out, std::string_view s) {
  const std::size_t escaped = json_escaped_size(s);
  const std::size_t at = out.size();
  // Two more for the quotes.
  const std::size_t needed = at + escaped + 2;
  // Room for the members written after a long text as well: the string's own growth would double
  // a buffer of tens of megabytes for the answer's closing bytes.
  if (needed > out.capacity() && s.size() > 65536) out.reserve(needed + 65536);
  // Must come before data() is taken, as growing may move the buffer. For the same reason s must
  // not view into out.
  out.resize(needed);
  char* p = out.data() + at;
  *p++ = '"';
  // Equal sizes mean that nothing needs escaping, so a plain copy will do.
  if (escaped != s.size()) p = write_json_escaped(p, s);
  else if (!s.empty()) {  // an empty view's data() may be null, which memcpy must not be given
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  *p = '"';
}

// ---- JsonTextSource ----

JsonTextSource::JsonTextSource(std::string_view text) : Source(true), text_(text) {}
// Parsing begins at start, but error positions still count from the beginning of the whole text.
JsonTextSource::JsonTextSource(std::string_view text, std::size_t start) : Source(true), text_(text), pos_(start) {}

std::size_t JsonTextSource::array_size_hint() const {
  // Within the top two levels the scans cover each byte of the text at most once.
  constexpr int kSizedDepth = 2;
  // The difference is the number of containers now open, as enter takes one off depth_left_ for
  // each. Deeper arrays get no hint, because scanning at each level would read the same bytes
  // again and again.
  if (128 - depth_left_ > kSizedDepth) return 0;
  return scan_array_size(text_, pos_);
}

// Lines are counted here, when an error needs them, so that ordinary parsing does not pay for it.
// The column counts bytes, not characters.
std::pair<std::size_t, std::size_t> JsonTextSource::position() const {
  std::size_t line = 1, line_start = 0;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, end - line_start};
}

void JsonTextSource::fail(std::string message) {
  auto [line, col] = position();
  throw ReadError(fmt::format("{} at line {} column {}", message, line, col), true);
}

// Gives an error raised without a place in the text the current line and column.
void JsonTextSource::rethrow_positioned(const ReadError& e) { fail(e.what()); }

// Steps onto the offending byte so that its column counts from 1: in "[1 2]" the 2 is at offset 3
// and is reported as column 4. At the end of the text there is nothing to step over.
void JsonTextSource::fail_at_peek(std::string message) {
  if (pos_ < text_.size()) ++pos_;
  fail(std::move(message));
}

void JsonTextSource::fail_eof_value() { fail("EOF while parsing a value"); }

// Returns the next byte that is not blank without consuming it, or -1 at the end. The unsigned
// cast keeps bytes from 0x80 up from turning negative and passing for the end.
int JsonTextSource::skip_ws_slow() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const char c = d[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// Takes the colon left unread after a key and returns the first byte of the value, or -1. The flag
// is cleared once the colon has been found.
int JsonTextSource::after_colon() {
  const int c = skip_ws();
  if (c != ':') {
    if (c < 0) fail("EOF while parsing an object");
    fail_at_peek("expected `:`");
  }
  ++pos_;
  pending_colon_ = false;
  return skip_ws();
}

// The level that brings the count to zero is refused. This bounds the recursion of skip_value and
// buffer_value on deeply nested text.
void JsonTextSource::enter() {
  if (--depth_left_ == 0) fail_at_peek("recursion limit exceeded");
}

// What follows the word is not looked at: in "nullx" the x is left for whatever reads next.
void JsonTextSource::parse_ident(std::string_view word) {
  // at the first letter
  for (char expected : word) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != expected) fail_at_peek("expected ident");
    ++pos_;
  }
}

namespace {

// Characters below '0' wrap to large unsigned values, so one comparison covers both ends.
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The powers of ten a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// Needs the cursor on a minus or a digit. Non-negative integers come back as Unsigned and negative
// ones as Signed; a fraction, an exponent or an integer that fits neither makes a Float.
JsonTextSource::Number JsonTextSource::parse_number() {
  const char* d = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool neg = false;
  if (d[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  if (pos_ >= n) fail("EOF while parsing a value");
  // The digits, integer and fraction alike, go into `mag` while it cannot wrap (19 digits);
  // `exact` stays true while they all did, so that a short float needs no second pass.
  std::uint64_t mag = 0;
  int digits = 0;
  bool overflow = false;
  if (d[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone before the fraction or exponent: 0.5 is a number, 01 is not.
    if (pos_ < n && is_digit(d[pos_])) fail_at_peek("invalid number");
  } else if (is_digit(d[pos_])) {
    const std::size_t first = pos_;
    // Nineteen digits stay below 2^64, so this first loop needs no overflow test.
    const std::size_t stop = std::min(n, first + 19);
    while (pos_ < stop && is_digit(d[pos_])) mag = mag * 10 + static_cast<unsigned>(d[pos_++] - '0');
    while (pos_ < n && is_digit(d[pos_])) {
      const unsigned digit = static_cast<unsigned>(d[pos_] - '0');
      // Tests whether mag * 10 + digit would pass the maximum: 18446744073709551615 still fits,
      // while the same number ending in 6 sets overflow.
      if (overflow || mag > (UINT64_MAX - digit) / 10) overflow = true;
      else mag = mag * 10 + digit;
      ++pos_;
    }
    digits = static_cast<int>(pos_ - first);
  } else {
    fail_at_peek("invalid number");
  }
  bool is_float = overflow;
  int exp10 = 0;  // the value is mag * 10^exp10 while exact
  bool exact = digits <= 19;
  if (pos_ < n && d[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a value");
    if (!is_digit(d[pos_])) fail_at_peek("invalid number");
    const std::size_t first = pos_;
    while (pos_ < n && is_digit(d[pos_])) {
      // Digits beyond the nineteenth are counted but not added, which turns exact off below.
      if (++digits <= 19) mag = mag * 10 + static_cast<unsigned>(d[pos_] - '0');
      ++pos_;
    }
    // 1.25 gives mag 125 and exp10 -2. The cap keeps the cast within an int and lies far outside
    // the range the short way accepts.
    exp10 = -static_cast<int>(std::min<std::size_t>(pos_ - first, 1000));
    exact = exact && digits <= 19;
  }
  if (pos_ < n && (d[pos_] == 'e' || d[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_neg = false;
    if (pos_ < n && (d[pos_] == '+' || d[pos_] == '-')) exp_neg = d[pos_++] == '-';
    if (pos_ >= n) fail("EOF while parsing a value");
    if (!is_digit(d[pos_])) fail_at_peek("invalid number");
    int e = 0;
    while (pos_ < n && is_digit(d[pos_])) {
      // The exponent stops growing before it could overflow an int. Such a number goes to
      // from_chars, which reads the digits from the text again.
      if (e < 100000) e = e * 10 + (d[pos_] - '0');
      ++pos_;
    }
    // For 1.5e3, mag is 15 and exp10 is -1 + 3 = 2, so the value is 15 * 100 = 1500.
    exp10 += exp_neg ? -e : e;
  }
  Number num{};
  if (!is_float) {
    if (!neg) {
      num.type = Number::Type::Unsigned;
      num.u = mag;
      return num;
    }
    // Down to -2^63 a negative integer stays Signed; a larger magnitude falls through to the float
    // conversion.
    if (mag <= (std::uint64_t{1} << 63)) {
      num.type = Number::Type::Signed;
      // 2^63 has no positive counterpart in the signed type, so it is mapped to the minimum
      // directly instead of being negated.
      num.i = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
      return num;
    }
  }
  num.type = Number::Type::Float;
  // A mantissa of at most 53 bits and a power of ten a double holds: one multiplication or
  // division of two exact values, which rounds as the full conversion does.
  if (exact && mag <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    const double m = static_cast<double>(mag);
    const double f = exp10 < 0 ? m / kExactTens[-exp10] : m * kExactTens[exp10];
    num.f = neg ? -f : f;
    return num;
  }
  // Converts the original text, sign included, with correct rounding.
  auto [p, ec] = std::from_chars(d + start, d + pos_, num.f);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; only overflow is an error.
    const std::string_view span(d + start, pos_ - start);
    const auto e = span.find_first_of("eE");
    // The sign of the exponent tells the two apart: 1e400 fails, and -1e-400 becomes -0.0.
    const bool negative_exp = e != std::string_view::npos && e + 1 < span.size() && span[e + 1] == '-';
    if (!negative_exp) fail("number out of range");
    num.f = neg ? -0.0 : 0.0;
  }
  return num;
}

namespace {
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8_len(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t len;
  char32_t min;
  // C0 and C1 could only begin overlong forms, leads from F5 up would pass U+10FFFF, and 80 to BF
  // are continuation bytes, so none of these may lead.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
  else return 0;
  if (static_cast<std::size_t>(end - p) < len) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t cp = c & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The minimum refuses overlong forms, such as E0 80 80, which decodes to 0. Encoded surrogates
  // are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

// Needs the cursor on the opening quote and leaves it after the closing one. Without escapes the
// result views the input text; with them it views scratch_, which a later string with escapes
// overwrites. A caller that keeps the text across further reads must copy it.
std::string_view JsonTextSource::parse_string_raw() {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  ++pos_;  // opening quote
  const std::size_t start = pos_;
#if defined(__SSE2__)
  // Most strings (every key) end within sixteen bytes with nothing to unescape: one load finds
  // the closing quote; anything else goes the long way from the start.
  if (start + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + start));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))),
                                      _mm_cmplt_epi8(b, _mm_set1_epi8(' ')));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (m != 0) {
      const auto len = static_cast<std::size_t>(std::countr_zero(m));
      // If the first stop is something other than a quote, pos_ has not moved and the loops below
      // begin again at start.
      if (d[start + len] == '"') {
        pos_ = start + len + 1;
        return std::string_view(text_.data() + start, len);
      }
    }
  }
#endif
  // Fast path: no escapes. Sixteen or eight bytes at a time past plain ASCII, then a byte at a
  // time through whatever stopped the run.
  while (pos_ < n) {
    // Set when the sixteen-byte loop has found the stopping byte, so that the eight-byte loop does
    // not look for it again.
    bool stopped = false;
#if defined(__SSE2__)
    // As signed bytes, the controls and every byte from 0x80 up are below a space.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
    while (pos_ + 16 <= n) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos_));
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)), _mm_cmplt_epi8(b, space));
      const auto m = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (m != 0) {
        pos_ += static_cast<std::size_t>(std::countr_zero(m));
        stopped = true;
        break;
      }
      pos_ += 16;
    }
#endif
    while (!stopped && pos_ + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, d + pos_, 8);
      // The added high bits also stop the run at non-ASCII bytes, which must be checked as UTF-8.
      const std::uint64_t m = escaped_bytes(w) | (w & kHigh);
      if (m != 0) {
        pos_ += static_cast<std::size_t>(
            (std::endian::native == std::endian::little ? std::countr_zero(m) : std::countl_zero(m)) / 8);
        break;
      }
      pos_ += 8;
    }
    if (pos_ >= n) break;
    const unsigned char c = d[pos_];
    if (c == '"') {
      ++pos_;
      return std::string_view(text_.data() + start, pos_ - 1 - start);
    }
    // Both cases go to the copying loop: it decodes the backslash and holds the error for the
    // control character.
    if (c == '\\' || c < 0x20) break;
    if (c >= 0x80) {
      const std::size_t len = utf8_len(d + pos_, d + n);
      if (len == 0) fail_at_peek("invalid unicode code point");
      pos_ += len;
      continue;
    }
    ++pos_;
  }
  // What has been passed so far is already checked, so it is copied in one go and the loop goes on
  // from pos_.
  scratch_.assign(text_.data() + start, pos_ - start);
  while (true) {
    if (pos_ >= n) fail("EOF while parsing a string");
    const unsigned char c = d[pos_];
    if (c == '"') {
      ++pos_;
      return scratch_;
    }
    if (c < 0x20) fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const std::size_t len = utf8_len(d + pos_, d + n);
      if (len == 0) fail_at_peek("invalid unicode code point");
      scratch_.append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a string");
    const char e = static_cast<char>(d[pos_++]);
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto read_hex4 = [&]() -> char32_t {
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= n) fail("EOF while parsing a string");
            const int h = hex_value(static_cast<char>(d[pos_]));
            if (h < 0) fail_at_peek("invalid escape");
            v = (v << 4) | static_cast<char32_t>(h);
            ++pos_;
          }
          return v;
        };
        char32_t cp = read_hex4();
        // The second half of a surrogate pair cannot stand first, as it is no character and has no
        // UTF-8 form.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || d[pos_] != '\\' || d[pos_ + 1] != 'u') {
            if (pos_ >= n) fail("EOF while parsing a string");
            fail("unexpected end of hex escape");
          }
          pos_ += 2;
          const char32_t lo = read_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default: fail("invalid escape");
    }
  }
}

// Reads the value that stands in the wrong place so that the message can name it. A malformed
// scalar thus fails with its own syntax error first, while arrays and objects are named by their
// opening bracket alone.
void JsonTextSource::invalid_type_here(std::string_view expected) {
  const int c = skip_ws();
  std::string unexpected;
  switch (c) {
    case -1: fail_eof_value();
    case '"': unexpected = unexpected_string(parse_string_raw()); break;
    case 't': parse_ident("true"); unexpected = unexpected_bool(true); break;
    case 'f': parse_ident("false"); unexpected = unexpected_bool(false); break;
    case 'n': parse_ident("null"); unexpected = "null"; break;
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number num = parse_number();
        unexpected = num.type == Number::Type::Unsigned ? unexpected_unsigned(num.u)
                     : num.type == Number::Type::Signed ? unexpected_signed(num.i)
                                                        : unexpected_float(num.f);
      } else {
        fail_at_peek("expected value");
      }
  }
  fail_invalid_type(unexpected, expected);
}

Kind JsonTextSource::peek() {
  // A key is reported as String even if the caller will read it as a number; no colon is due
  // before it.
  if (key_next_) return Kind::String;
  const int c = value_start();
  switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Seq;
    case '{': return Kind::Map;
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    // Looks ahead without moving the cursor: 12 is Unsigned, -3 is Signed, and a point or an e
    // after the digits means Float.
    std::size_t p = pos_ + 1;
    while (p < text_.size()) {
      const char ch = text_[p];
      if (ch == '.' || ch == 'e' || ch == 'E') return Kind::Float;
      if (ch < '0' || ch > '9') break;
      ++p;
    }
    return c == '-' ? Kind::Signed : Kind::Unsigned;
  }
  return Kind::End;
}

bool JsonTextSource::boolean(std::string_view expected) {
  if (key_next_) fail_at_peek("key must be a string");
  const int c = value_start();
  if (c == 't') {
    parse_ident("true");
    return true;
  }
  if (c == 'f') {
    parse_ident("false");
    return false;
  }
  invalid_type_here(expected);
}

// JSON keys are strings, so a numeric map key is parsed from the text in the quotes. The whole of
// it must be the number: "42" passes, "42a" and "" fail. The colon after the key is left for the
// next value read.
template <class T> T JsonTextSource::number_from_key() {
  key_next_ = false;
  const std::string_view key = parse_string_raw();
  pending_colon_ = true;
  T v{};
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (key.empty() || ec != std::errc() || p != key.data() + key.size()) fail("expected key to be a number in quotes");
  return v;
}

std::uint64_t JsonTextSource::unsigned_int(std::string_view expected, std::uint64_t max) {
  if (key_next_) {
    const auto v = number_from_key<std::uint64_t>();
    if (v > max) fail_invalid_value(unexpected_unsigned(v), expected);
    return v;
  }
  const int c = value_start();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number num = parse_number();
    switch (num.type) {
      case Number::Type::Unsigned:
        if (num.u > max) fail_invalid_value(unexpected_unsigned(num.u), expected);
        return num.u;
      case Number::Type::Signed:
        // Text "-0" arrives here as Signed 0 and is accepted as 0.
        if (num.i < 0) fail_invalid_value(unexpected_signed(num.i), expected);
        return static_cast<std::uint64_t>(num.i);
      case Number::Type::Float: fail_invalid_type(unexpected_float(num.f), expected);
    }
  }
  invalid_type_here(expected);
}

std::int64_t JsonTextSource::signed_int(std::string_view expected, std::int64_t min, std::int64_t max) {
  if (key_next_) {
    const auto v = number_from_key<std::int64_t>();
    if (v < min || v > max) fail_invalid_value(unexpected_signed(v), expected);
    return v;
  }
  const int c = value_start();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number num = parse_number();
    switch (num.type) {
      case Number::Type::Unsigned:
        // Compared as unsigned, so a number past the signed range fails here instead of turning
        // negative in the cast.
        if (num.u > static_cast<std::uint64_t>(max)) fail_invalid_value(unexpected_unsigned(num.u), expected);
        return static_cast<std::int64_t>(num.u);
      case Number::Type::Signed:
        if (num.i < min || num.i > max) fail_invalid_value(unexpected_signed(num.i), expected);
        return num.i;
      case Number::Type::Float: fail_invalid_type(unexpected_float(num.f), expected);
    }
  }
  invalid_type_here(expected);
}

double JsonTextSource::number(std::string_view expected, bool allow_null) {
  if (key_next_) return number_from_key<double>();
  const int c = value_start();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number num = parse_number();
    switch (num.type) {
      case Number::Type::Unsigned: return static_cast<double>(num.u);
      case Number::Type::Signed: return static_cast<double>(num.i);
      case Number::Type::Float: return num.f;
    }
  }
  // The sink writes a number that is not finite as null; a caller that allows it gets NaN back,
  // whichever of NaN or infinity it was.
  if (c == 'n' && allow_null) {
    parse_ident("null");
    return std::nan("");
  }
  invalid_type_here(expected);
}

std::string_view JsonTextSource::string_view(std::string_view expected) {
  if (key_next_) {
    // A key read switches the state from key due to colon due. The view has the short life
    // described at parse_string_raw.
    key_next_ = false;
    const std::string_view key = parse_string_raw();
    pending_colon_ = true;
    return key;
  }
  const int c = value_start();
  if (c == '"') return parse_string_raw();
  invalid_type_here(expected);
}

std::string JsonTextSource::string(std::string_view expected) { return std::string(string_view(expected)); }

char32_t JsonTextSource::character(std::string_view expected) {
  const std::string_view s = string_view(expected);
  if (!s.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t len = p[0] < 0x80 ? 1 : utf8_len(p, p + s.size());
    // The first sequence must fill the whole string, so "a" passes while "ab" and "" fail.
    if (len == s.size()) {
      if (len == 1) return p[0];
      char32_t cp = p[0] & (0x3F >> (len - 1));
      for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
      return cp;
    }
  }
  fail_invalid_value(unexpected_string(s), "a character");
}

void JsonTextSource::unit(std::string_view expected) {
  const int c = value_start();
  if (c == 'n') {
    parse_ident("null");
    return;
  }
  invalid_type_here(expected);
}

// Consumes a null; another value stays unread for the caller. With one option inside another, a
// null belongs to the outer one.
bool JsonTextSource::option_begin() {
  const int c = value_start();
  if (c == 'n') {
    parse_ident("null");
    return false;
  }
  return true;
}

StructForm JsonTextSource::struct_begin(std::string_view, std::string_view expected) {
  const int c = value_start();
  if (c == '{') {
    // Entered before the cursor moves, so that a depth error points at the bracket itself.
    enter();
    ++pos_;
    // No comma is expected before the first member.
    first_ = true;
    return StructForm::Map;
  }
  if (c == '[') {
    enter();
    ++pos_;
    first_ = true;
    return StructForm::Seq;
  }
  invalid_type_here(expected);
}

// Called before each element; it takes the comma between two elements and leaves the cursor on the
// next value. The false answer has consumed the bracket and left the level, so no closing call may
// follow.
bool JsonTextSource::next_in_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++pos_;
    // One flag serves every level. Leaving it false suits the enclosing container, which has just
    // had an element and needs a comma before the next.
    first_ = false;
    leave();
    return false;
  }
  if (first_) {
    first_ = false;
  } else {
    if (c == ',') {
      ++pos_;
      c = skip_ws();
      // A bracket straight after a comma is an error, though the same bracket after a value ends
      // the list.
      if (c == ']') fail_at_peek("trailing comma");
    } else if (c >= 0) {
      fail_at_peek("expected `,` or `]`");
    }
  }
  if (c < 0) fail("EOF while parsing a list");
  return true;
}

// Works as next_in_seq does, but also requires that a key follows, and leaves the cursor on its
// opening quote.
bool JsonTextSource::next_in_map(bool) {
  int c = skip_ws();
  if (c == '}') {
    ++pos_;
    first_ = false;
    leave();
    return false;
  }
  if (first_) {
    first_ = false;
  } else {
    if (c == ',') {
      ++pos_;
      c = skip_ws();
      if (c == '}') fail_at_peek("trailing comma");
    } else if (c >= 0) {
      fail_at_peek("expected `,` or `}`");
    }
  }
  if (c < 0) fail("EOF while parsing an object");
  if (c != '"') fail_at_peek("key must be a string");
  return true;
}

bool JsonTextSource::struct_key(std::string_view& key) {
  if (pending_colon_) {
    // The previous member's value was never read (cannot happen with read_record); skip it.
    skip_value();
  }
  if (!next_in_map(true)) return false;
  key = parse_string_raw();
  pending_colon_ = true;
  return true;
}

void JsonTextSource::seq_begin(std::string_view expected) {
  const int c = value_start();
  if (c != '[') invalid_type_here(expected);
  enter();
  ++pos_;
  first_ = true;
}

bool JsonTextSource::seq_next() { return next_in_seq(); }

// For a reader that knows its element count and stops without asking for the end, so the bracket
// is still unread. Reading [1,2,3] as two elements takes the comma and then fails at the 3.
void JsonTextSource::seq_end_fixed(std::size_t, std::string_view) {
  // Text stops at the first extra element ("trailing characters"), as a parsed value does not.
  const int c = skip_ws();
  if (c == ']') {
    ++pos_;
    first_ = false;
    leave();
    return;
  }
  if (c == ',') {
    ++pos_;
    if (skip_ws() == ']') fail_at_peek("trailing comma");
    fail_at_peek("trailing characters");
  }
  if (c < 0) fail("EOF while parsing a list");
  fail_at_peek("trailing characters");
}

void JsonTextSource::map_begin(std::string_view expected) {
  const int c = value_start();
  if (c != '{') invalid_type_here(expected);
  enter();
  ++pos_;
  first_ = true;
}

bool JsonTextSource::map_next() {
  if (!next_in_map(false)) return false;
  // Makes the next read treat the string as a key, which is what lets numbers be read from quotes.
  key_next_ = true;
  return true;
}

// A plain string names a case without payload; an object gives the case as its key and the payload
// as its value.
std::string JsonTextSource::enum_variant(std::string_view) {
  const int c = value_start();
  if (c == '"') {
    enum_object_ = false;
    return std::string(parse_string_raw());
  }
  if (c == '{') {
    enter();
    ++pos_;
    const int k = skip_ws();
    if (k < 0) fail("EOF while parsing a value");
    if (k != '"') fail_at_peek("key must be a string");
    std::string name(parse_string_raw());
    pending_colon_ = true;
    enum_object_ = true;
    // Noted after enter, so it is the depth at which the payload begins; enum_end compares against
    // it.
    enum_depths_.push_back(depth_left_);
    return name;
  }
  if (c < 0) fail_eof_value();
  fail_at_peek("expected value");
}

bool JsonTextSource::enum_has_payload() { return enum_object_; }

// While a list inside the payload is open, depth_left_ is lower than the value noted and the call
// consumes nothing.
void JsonTextSource::enum_end() {
  enum_object_ = false;
  // Only the innermost enum object, and only once its payload has been read.
  if (enum_depths_.empty() || enum_depths_.back() != depth_left_) return;
  enum_depths_.pop_back();
  const int c = skip_ws();
  // The object must close right after its payload: a second member fails at its comma.
  if (c == '}') {
    ++pos_;
    leave();
    return;
  }
  if (c < 0) fail("EOF while parsing an object");
  fail_at_peek("expected value");
}

// Also accepts the object form with null as its payload, and then closes that object.
void JsonTextSource::enum_unit() {
  if (!enum_object_) return;
  unit("unit variant");
  enum_end();
}

// Parses what it passes over, so malformed text fails here as it would when read.
void JsonTextSource::skip_value() {
  const int c = value_start();
  switch (c) {
    case -1: fail_eof_value();
    case '"': parse_string_raw(); return;
    case 't': parse_ident("true"); return;
    case 'f': parse_ident("false"); return;
    case 'n': parse_ident("null"); return;
    case '[':
      enter();
      ++pos_;
      first_ = true;
      while (next_in_seq()) skip_value();
      return;
    case '{':
      enter();
      ++pos_;
      first_ = true;
      while (next_in_map(false)) {
        parse_string_raw();
        pending_colon_ = true;
        skip_value();
      }
      return;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        // The result is dropped; the call checks the syntax and moves the cursor.
        parse_number();
        return;
      }
      fail_at_peek("expected value");
  }
}

void JsonTextSource::skip() {
  // In key position this skips the key alone and leaves the value, with its colon, to the next
  // call.
  if (key_next_) {
    key_next_ = false;
    parse_string_raw();
    pending_colon_ = true;
    return;
  }
  skip_value();
}

// Builds the tree by recursion, in text order. Integers keep the Unsigned or Signed type that
// parse_number gave them.
Content JsonTextSource::buffer_value() {
  const int c = value_start();
  switch (c) {
    case -1: fail_eof_value();
    case '"': return Content::string(std::string(parse_string_raw()));
    case 't': parse_ident("true"); return Content::boolean(true);
    case 'f': parse_ident("false"); return Content::boolean(false);
    case 'n': parse_ident("null"); return Content::null();
    case '[': {
      enter();
      ++pos_;
      first_ = true;
      std::vector<Content> items;
      while (next_in_seq()) items.push_back(buffer_value());
      return Content::seq(std::move(items));
    }
    case '{': {
      enter();
      ++pos_;
      first_ = true;
      std::vector<Content> flat;
      while (next_in_map(false)) {
        // Key first, then value, as the flat layout of a map needs. Repeated keys are kept.
        flat.push_back(Content::string(std::string(parse_string_raw())));
        pending_colon_ = true;
        flat.push_back(buffer_value());
      }
      return Content::map(std::move(flat));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number num = parse_number();
        switch (num.type) {
          case Number::Type::Unsigned: return Content::unsigned_int(num.u);
          case Number::Type::Signed: return Content::signed_int(num.i);
          case Number::Type::Float: return Content::floating(num.f);
        }
      }
      fail_at_peek("expected value");
  }
}

Content JsonTextSource::buffer() {
  // In key position the key alone is returned, as a string; its value takes another call.
  if (key_next_) {
    key_next_ = false;
    Content key = Content::string(std::string(parse_string_raw()));
    pending_colon_ = true;
    return key;
  }
  return buffer_value();
}

// Call this after the last value: blanks may follow it, nothing else.
void JsonTextSource::finish() {
  if (skip_ws() >= 0) fail_at_peek("trailing characters");
}

// ---- JsonTextSink ----

void JsonTextSink::before_value() {
  // Cleared for each value, so that it is true just while a map key is being written.
  quote_key_ = false;
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  switch (f.ctx) {
    case Ctx::Seq:
      if (f.count > 0) out_ += ',';
      ++f.count;
      break;
    case Ctx::Map:
      // An even count means that a key comes next, an odd one its value. Two entries therefore
      // give, for counts 0 to 3: key, colon and value, comma and key, colon and value.
      if (f.count % 2 == 0) {
        if (f.count > 0) out_ += ',';
        quote_key_ = true;
      } else {
        out_ += ':';
      }
      ++f.count;
      break;
    // The field call has already written the comma, name and colon.
    case Ctx::Struct: break;
  }
}

void JsonTextSink::scalar(std::string_view text) {
  // Must come first, as it decides quote_key_. A key of 5 comes out as "5" in quotes.
  before_value();
  if (quote_key_) out_ += '"';
  out_ += text;
  if (quote_key_) out_ += '"';
}

void JsonTextSink::null() { scalar("null"); }
void JsonTextSink::none() { scalar("null"); }
void JsonTextSink::boolean(bool v) { scalar(v ? "true" : "false"); }

void JsonTextSink::unsigned_int(std::uint64_t v) {
  // The longest 64-bit decimal has 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonTextSink::signed_int(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonTextSink::f64(double v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return scalar("null");
  before_value();
  if (quote_key_) out_ += '"';
  append_f64(out_, v);
  if (quote_key_) out_ += '"';
}

void JsonTextSink::f32(float v) {
  if (!std::isfinite(v)) return scalar("null");
  before_value();
  if (quote_key_) out_ += '"';
  append_f32(out_, v);
  if (quote_key_) out_ += '"';
}

void JsonTextSink::string(std::string_view v) {
  before_value();
  // Brings its own quotes, so quote_key_ is not consulted and a string key is not quoted twice.
  append_json_string(out_, v);
}

void JsonTextSink::character(char32_t c) {
  std::string s;
  append_utf8(s, c);
  string(s);
}

void JsonTextSink::struct_begin(std::string_view) {
  // Runs before the push, so the comma or colon is worked out from the parent's frame.
  before_value();
  out_ += '{';
  stack_.push_back({Ctx::Struct, 0});
}

void JsonTextSink::field(std::string_view name) {
  Frame& f = stack_.back();
  // The comma belongs to the field, so the count goes up here and not when the value is written.
  if (f.count++ > 0) out_ += ',';
  append_json_string(out_, name);
  out_ += ':';
}

void JsonTextSink::struct_end() {
  stack_.pop_back();
  out_ += '}';
}

void JsonTextSink::seq_begin() {
  before_value();
  out_ += '[';
  stack_.push_back({Ctx::Seq, 0});
}

void JsonTextSink::seq_end() {
  stack_.pop_back();
  out_ += ']';
}

void JsonTextSink::map_begin() {
  before_value();
  out_ += '{';
  stack_.push_back({Ctx::Map, 0});
}

void JsonTextSink::map_end() {
  stack_.pop_back();
  out_ += '}';
}

void JsonTextSink::unit_variant(std::string_view name) { string(name); }

void JsonTextSink::variant_begin(std::string_view name) {
  before_value();
  out_ += '{';
  append_json_string(out_, name);
  out_ += ':';
  // The single member is already begun, hence the count of 1. A Struct frame adds nothing before a
  // value, so the payload follows the colon directly.
  stack_.push_back({Ctx::Struct, 1});
}

void JsonTextSink::variant_end() {
  stack_.pop_back();
  out_ += '}';
}

}  // namespace orvane::core::serial
