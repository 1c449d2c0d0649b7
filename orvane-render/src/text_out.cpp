#include "text_out.hpp"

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

namespace {
template <bool Quote> char* escape(char* p, std::string_view s) {
  for (const char c : s) {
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
  if (s.find_first_of(Quote ? "&<>\"" : "&<>") == std::string_view::npos) {
    out += s;
    return;
  }
  const std::size_t used = out.size();
  out.resize(used + kEscapedMax * s.size());
  out.resize(static_cast<std::size_t>(escape<Quote>(out.data() + used, s) - out.data()));
}
}  // namespace

char* write_escaped_text(char* p, std::string_view s) { return escape<false>(p, s); }
char* write_escaped_attr(char* p, std::string_view s) { return escape<true>(p, s); }
void append_escaped_text(std::string& out, std::string_view s) { append_escaped<false>(out, s); }
void append_escaped_attr(std::string& out, std::string_view s) { append_escaped<true>(out, s); }

std::size_t clamp_index(double v, std::size_t n) {
  if (!(v > 0.0)) return 0;  // NaN and negatives
  const double top = static_cast<double>(n - 1);
  if (v >= top) return n - 1;
  return static_cast<std::size_t>(v);
}

}  // namespace orvane::render::detail
