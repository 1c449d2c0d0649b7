/*
 * Turns floating-point numbers into decimal text. shortest splits the scientific output of
 * std::to_chars into digits and an exponent; layout writes these with an exponent for very large
 * or very small values, while append_plain does without one. Fixed-decimal text goes through fmt
 * instead. The append functions add to the caller's string, and number_text and fixed_text wrap
 * them to return a new one.
 */
#include "orvane/core/base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace orvane::core {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS x 10^kk.
struct Decimal {
  bool negative;
  char digits[32];
  int n;
  int kk;
};

template <class F> Decimal shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Decimal d{};
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') d.digits[d.n++] = *p;
    ++p;
  }
  int e = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is left
  // for it to parse.
  if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
  // Scientific form has its point after the first digit, 0.DIGITS before it, hence the + 1. 1234.5
  // arrives as 1.2345e+03, giving digits 12345, n = 5 and kk = 4.
  d.kk = e + 1;
  return d;
}

void layout(std::string& out, const Decimal& d, int max_plain) {
  if (d.negative) out += '-';
  // k is the number of zeros to put after the digits: 1200 has digits 12 and kk = 4, so k = 2 and
  // the text is 1200.0.
  const int n = d.n, kk = d.kk, k = kk - n;
  if (0 <= k && kk <= max_plain) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_plain) {
    out.append(d.digits, kk);
    out += '.';
    out.append(d.digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.digits, n);
  } else {
    // Reached when kk is above max_plain or at most -5. With a limit of 16, 1e16 has kk = 17 and
    // stays 1e16; 0.00001 has kk = -4 and is still written plainly, while 0.000001 becomes 1e-6.
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.digits + 1, n - 1);
    }
    out += 'e';
    char eb[8];
    auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, r.ptr);
  }
}

template <class F> void append_plain(std::string& out, F v) {
  // shortest can split only digits, so NaN and the infinities are written before it is called.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  // The shortest round-trip digits, laid out without an exponent.
  const Decimal d = shortest(v);
  if (d.negative) out += '-';
  if (d.kk >= d.n) {
    out.append(d.digits, d.n);
    out.append(static_cast<std::size_t>(d.kk - d.n), '0');
    out += ".0";
  } else if (d.kk > 0) {
    out.append(d.digits, d.kk);
    out += '.';
    out.append(d.digits + d.kk, d.n - d.kk);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.kk), '0');
    out.append(d.digits, d.n);
  }
}

}  // namespace

void append_f64(std::string& out, double v) { layout(out, shortest(v), 16); }
void append_f32(std::string& out, float v) { layout(out, shortest(v), 16); }
void append_f64_plain(std::string& out, double v) { append_plain(out, v); }
void append_f32_plain(std::string& out, float v) { append_plain(out, v); }

void append_number_text(std::string& out, double v) {
  // Marks where this call's text begins, so the suffix check counts only what it appended. 3.0
  // becomes 3, and 2.5 stays.
  const std::size_t start = out.size();
  append_plain(out, v);
  // The plain form keeps ".0" on integral values; this form drops it.
  if (out.size() - start >= 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
}
std::string number_text(double v) {
  std::string out;
  append_number_text(out, v);
  return out;
}

void append_fixed_text(std::string& out, double v, int decimals) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
  } else {
    // fmt rejects a negative precision, so negative decimals count as 0.
    fmt::format_to(std::back_inserter(out), "{:.{}f}", v, decimals < 0 ? 0 : decimals);
  }
}
std::string fixed_text(double v, int decimals) {
  std::string out;
  append_fixed_text(out, v, decimals);
  return out;
}

}  // namespace orvane::core
