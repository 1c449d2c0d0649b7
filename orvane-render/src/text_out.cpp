#include "text_out.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace orvane::render::detail {

namespace {
template <class F> void append_fixed_shortest(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  // Fixed notation without a precision is the shortest round-trip text without an exponent;
  // 330 bytes hold the largest double written out in full.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}
}  // namespace

void append_num(std::string& out, double v) { append_fixed_shortest(out, v); }
void append_num(std::string& out, float v) { append_fixed_shortest(out, v); }

void append_one_decimal(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "0.0";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{:.1f}", v);
}

std::uint8_t color_byte(float c) {
  const float scaled = c * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // NaN and negatives
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

void append_rgb(std::string& out, const scene::Color& c) {
  const auto put = [&](float v) {
    char digits[4];  // a byte has at most three
    out.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(color_byte(v))).ptr);
  };
  out += "rgb(";
  put(c.r);
  out += ',';
  put(c.g);
  out += ',';
  put(c.b);
  out += ')';
}

namespace {
template <bool Quote> void escape(std::string& out, std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"':
        if constexpr (Quote) rep = "&quot;";
        break;
      default: break;
    }
    if (rep.empty()) continue;
    out.append(s.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}
}  // namespace

void append_escaped_text(std::string& out, std::string_view s) { escape<false>(out, s); }
void append_escaped_attr(std::string& out, std::string_view s) { escape<true>(out, s); }

std::size_t clamp_index(double v, std::size_t n) {
  if (!(v > 0.0)) return 0;  // NaN and negatives
  const double top = static_cast<double>(n - 1);
  if (v >= top) return n - 1;
  return static_cast<std::size_t>(v);
}

}  // namespace orvane::render::detail
