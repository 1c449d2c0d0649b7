#include "text_out.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace orvane::render::detail {

namespace {
constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

// m written with `decimals` digits after the point.
char* put_fixed(char* p, std::uint64_t m, int decimals) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (n <= decimals) digits[n++] = '0';
  for (int i = n - 1; i >= decimals; --i) *p++ = digits[i];
  if (decimals != 0) {
    *p++ = '.';
    for (int i = decimals - 1; i >= 0; --i) *p++ = digits[i];
  }
  return p;
}

// Most coordinates have a few decimals: the fewest decimals d whose rounded value m / 10^d
// divides back to the value exactly is the shortest text. The division and the reading are
// both correctly rounded, so "exactly" means "reads back"; the magnitude bounds keep m exact
// and leave at most one candidate with d decimals, so it is the one to_chars picks.
char* fixed_few_decimals(char* p, double a) {
  // Such a value times 10^6 lies within 0.02 of a whole number (below 1e8 the value's own
  // rounding and the product's add up to less): a full-precision coordinate, most often further
  // off, goes straight to the digits without the seven tries.
  const double scaled = a * kPow10[6];
  if (!(std::abs(scaled - std::floor(scaled + 0.5)) < 0.05)) return nullptr;
  for (int d = 0; d <= 6; ++d) {
    const double s = a * kPow10[d];  // below 2^47: adding 0.5 is exact
    const auto m = static_cast<std::uint64_t>(s + 0.5);
    if (static_cast<double>(m) / kPow10[d] == a) return put_fixed(p, m, d);
  }
  return nullptr;
}
char* fixed_few_decimals(char* p, float a) {
  for (int d = 0; d <= 3; ++d) {
    const double s = static_cast<double>(a) * kPow10[d];  // exact: 24 bits times 10 bits
    const auto m = static_cast<std::uint64_t>(s + 0.5);
    if (static_cast<float>(m) / static_cast<float>(kPow10[d]) == a) return put_fixed(p, m, d);
  }
  return nullptr;
}

// The shortest digits that read back (the same digits to_chars picks: the fewest, then the
// nearest, ties to even) laid out without an exponent; for values below 1e8, whose fixed text
// is those digits alone. About a third of to_chars's work on full-precision coordinates.
char* fixed_from_shortest_digits(char* p, double a) {
  const auto dec = fmt::detail::dragonbox::to_decimal(a);
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, dec.significand).ptr;
  const auto n = static_cast<int>(end - digits);
  const int point = n + dec.exponent;  // digits before the point
  if (dec.exponent >= 0) {
    p = std::copy(digits, digits + n, p);
    return std::fill_n(p, dec.exponent, '0');
  }
  if (point > 0) {
    p = std::copy(digits, digits + point, p);
    *p++ = '.';
    return std::copy(digits + point, digits + n, p);
  }
  *p++ = '0';
  *p++ = '.';
  p = std::fill_n(p, -point, '0');
  return std::copy(digits, digits + n, p);
}
char* fixed_from_shortest_digits(char*, float) { return nullptr; }

template <class F> char* write_fixed_shortest(char* p, F v, F bound) {
  if (!std::isfinite(v)) {
    *p++ = '0';
    return p;
  }
  const F a = std::abs(v);
  if (a < bound) {
    char* q = p;
    if (std::signbit(v)) *q++ = '-';
    if (char* end = fixed_few_decimals(q, a)) return end;
    if (char* end = fixed_from_shortest_digits(q, a)) return end;
  }
  // Fixed notation without a precision is the shortest round-trip text without an exponent.
  return std::to_chars(p, p + kNumMax, v, std::chars_format::fixed).ptr;
}
}  // namespace

char* write_num(char* p, double v) { return write_fixed_shortest(p, v, 1e8); }
char* write_num(char* p, float v) { return write_fixed_shortest(p, v, 1000.0f); }

void append_num(std::string& out, double v) {
  char buf[kNumMax];
  out.append(buf, write_num(buf, v));
}
void append_num(std::string& out, float v) {
  char buf[kNumMax];
  out.append(buf, write_num(buf, v));
}

char* write_one_decimal(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  return fmt::format_to(p, "{:.1f}", v);
}

void append_one_decimal(std::string& out, double v) {
  char buf[kNumMax];
  out.append(buf, write_one_decimal(buf, v));
}

std::uint8_t color_byte(float c) {
  const float scaled = c * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // NaN and negatives
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

char* write_rgb(char* p, const scene::Color& c) {
  const auto put = [&](float v) { p = std::to_chars(p, p + 3, static_cast<unsigned>(color_byte(v))).ptr; };
  std::memcpy(p, "rgb(", 4);
  p += 4;
  put(c.r);
  *p++ = ',';
  put(c.g);
  *p++ = ',';
  put(c.b);
  *p++ = ')';
  return p;
}

void append_rgb(std::string& out, const scene::Color& c) {
  char buf[kRgbMax];
  out.append(buf, write_rgb(buf, c));
}

char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::size_t n = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return U'\uFFFD';
  }
  char32_t cp = b0 & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return U'\uFFFD';
  }
  i += n;
  return cp;
}

bool is_display_control(char32_t c) {
  // Noncharacters (U+FFFE, U+FFFF and their kin in every plane) are no text, and the bidi
  // marks turn the reading order like the overrides do.
  const bool noncharacter = (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF);
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x200E || c == 0x200F || c == 0x061C || noncharacter;
}

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

char* put_utf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// Besides what XML forbids, nothing that turns the reading order or acts on a terminal that
// prints the markup.
bool xml_char(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return !is_display_control(c);
}

/// Plain ASCII without controls and markup characters is copied as it is.
template <bool Quote> bool plain(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || (Quote && c == '"')) return false;
  }
  return true;
}

template <bool Quote, bool Markup = true> char* escape(char* p, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t at = i;
      const char32_t cp = next_scalar(s, i);
      // A well-formed sequence is copied as it came; U+FFFD itself is copied too.
      if (cp == U'\uFFFD' && i - at == 1) std::memcpy(p, kReplacement, 3), p += 3;
      else if (!xml_char(cp)) std::memcpy(p, kReplacement, 3), p += 3;
      else std::memcpy(p, s.data() + at, i - at), p += i - at;
      continue;
    }
    ++i;
    if (!xml_char(static_cast<unsigned char>(c))) {
      std::memcpy(p, kReplacement, 3), p += 3;
      continue;
    }
    if constexpr (!Markup) {
      *p++ = c;
      continue;
    }
    switch (c) {
      case '&': std::memcpy(p, "&amp;", 5), p += 5; break;
      case '<': std::memcpy(p, "&lt;", 4), p += 4; break;
      case '>': std::memcpy(p, "&gt;", 4), p += 4; break;
      case '"':
        if constexpr (Quote) {
          std::memcpy(p, "&quot;", 6), p += 6;
          break;
        }
        [[fallthrough]];
      default: *p++ = c;
    }
  }
  return p;
}

template <bool Quote> void append_escaped(std::string& out, std::string_view s) {
  // Most texts have nothing to escape: copied whole.
  if (plain<Quote>(s)) {
    out += s;
    return;
  }
  const std::size_t used = out.size();
  out.resize(used + kEscapedMax * s.size());
  out.resize(static_cast<std::size_t>(escape<Quote>(out.data() + used, s) - out.data()));
}
}  // namespace

std::string xml_safe(std::string_view s) {
  std::string out(3 * s.size(), '\0');
  out.resize(static_cast<std::size_t>(escape<false, false>(out.data(), s) - out.data()));
  return out;
}

std::string display_safe(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(s);
  std::string out;
  out.reserve(s.size());
  char buf[4];
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_scalar(s, i);
    if (is_display_control(c)) c = U'\uFFFD';
    out.append(buf, put_utf8(buf, c));
  }
  return out;
}

char* write_escaped_text(char* p, std::string_view s) { return escape<false>(p, s); }
char* write_escaped_attr(char* p, std::string_view s) { return escape<true>(p, s); }
void append_escaped_text(std::string& out, std::string_view s) { append_escaped<false>(out, s); }
void append_escaped_attr(std::string& out, std::string_view s) { append_escaped<true>(out, s); }

Canvas canvas_of(const scene::SceneGraph& graph) {
  Canvas c;
  if (!graph.camera) return c;
  if (const auto* o = std::get_if<scene::Projection::Orthographic>(&graph.camera->projection.kind)) {
    c.width = o->width;
    c.height = o->height;
    // A camera looking down with y growing downward (as charts carry their extent) sits at the
    // middle of what it shows; any other shows the extent from the origin.
    const auto& m = graph.camera->transform.matrix;
    if (m[5] == -1.0 && m[10] == -1.0 && std::isfinite(m[12]) && std::isfinite(m[13])) {
      c.x = m[12] - o->width / 2.0;
      c.y = m[13] - o->height / 2.0;
    }
  } else if (const auto* p = std::get_if<scene::Projection::Perspective>(&graph.camera->projection.kind)) {
    c.width = p->aspect * 600.0;
  }
  return c;
}

std::size_t clamp_index(double v, std::size_t n) {
  if (!(v > 0.0)) return 0;  // NaN and negatives
  const double top = static_cast<double>(n - 1);
  if (v >= top) return n - 1;
  return static_cast<std::size_t>(v);
}

}  // namespace orvane::render::detail
