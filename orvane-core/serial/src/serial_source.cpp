/*
 * Builds the read errors shared by the input formats and gives strings, booleans and
 * floating-point numbers their default codecs. The fail helpers each format one kind of message
 * and pass it to fail, while the unexpected helpers and one_of produce backquoted phrases in the
 * same wording style. The read_value and write_value overloads map a C++ type to a Source or Sink
 * call, leaving the representation to the format behind it.
 */
#include <charconv>

#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

// Call this once the fixed number of elements has been consumed, with that number in read. It
// returns quietly if the sequence ends there. Otherwise it counts the surplus so the error gives
// the full length: with read 2 and four elements present, extra reaches 2 and the message says
// length 4.
void Source::seq_end_fixed(std::size_t read, std::string_view expected) {
  if (!seq_next()) return;
  std::size_t extra = 1;
  // The element just announced by seq_next has to be consumed before seq_next is asked again.
  skip();
  while (seq_next()) {
    skip();
    ++extra;
  }
  fail_invalid_length(read + extra, expected);
}

void Source::fail_missing_field(std::string_view field) {
  fail(fmt::format("missing field `{}`", field));
  // Control is not meant to come back from fail; the throw guarantees that no caller continues
  // past a failure even if it did. The helpers below follow the same pattern.
  throw ReadError("unreachable");
}
void Source::fail_duplicate_field(std::string_view field) {
  fail(fmt::format("duplicate field `{}`", field));
  throw ReadError("unreachable");
}
void Source::fail_unknown_field(std::string_view field, std::string_view expected) {
  fail(fmt::format("unknown field `{}`, expected {}", field, expected));
  throw ReadError("unreachable");
}
void Source::fail_unknown_variant(std::string_view found, std::string_view variants) {
  fail(fmt::format("unknown variant `{}`, expected {}", found, variants));
  throw ReadError("unreachable");
}
void Source::fail_invalid_length(std::size_t len, std::string_view expected) {
  fail(fmt::format("invalid length {}, expected {}", len, expected));
  throw ReadError("unreachable");
}
void Source::fail_invalid_type(std::string_view unexpected, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", unexpected, expected));
  throw ReadError("unreachable");
}
void Source::fail_invalid_value(std::string_view unexpected, std::string_view expected) {
  fail(fmt::format("invalid value: {}, expected {}", unexpected, expected));
  throw ReadError("unreachable");
}
void Source::fail_untagged(std::string_view enum_name) {
  fail(fmt::format("data did not match any variant of untagged enum {}", enum_name));
  throw ReadError("unreachable");
}

std::string unexpected_unsigned(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_signed(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_float(double v) {
  std::string out = "floating point `";
  // NaN and the infinities are spelled out here, so append_f64 only receives finite values.
  if (std::isnan(v)) out += "NaN";
  else if (std::isinf(v)) out += v > 0 ? "inf" : "-inf";
  else append_f64(out, v);
  out += '`';
  return out;
}

std::string unexpected_string(std::string_view s) { return "string " + debug_form::quoted(s); }
std::string unexpected_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string unexpected_char(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return "character `" + s + "`";
}

// The wording depends on the count: two names give `a` or `b`, three give one of `a`, `b`, `c`. An
// empty list gets its own sentence.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 0) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  bool first = true;
  for (auto n : names) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += n;
    out += '`';
  }
  return out;
}

// ---- standard value codecs ----

void read_value(Source& s, std::string& v) {
  // From JSON text the bytes go straight into the string's own room, with no string in between.
  if (s.is_json_text()) v = static_cast<JsonTextSource&>(s).string_view("a string");
  else v = s.string("a string");
}
void read_value(Source& s, bool& v) { v = s.boolean("a boolean"); }
void read_value(Source& s, double& v) { v = s.number("f64"); }
// Uses the f32 hook rather than narrowing a double, because a format may store a float in four
// bytes.
void read_value(Source& s, float& v) { v = s.f32("f32"); }

void write_value(Sink& s, const std::string& v) { s.string(v); }
void write_value(Sink& s, std::string_view v) { s.string(v); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats the conversion to a string class.
void write_value(Sink& s, const char* v) { s.string(v); }
void write_value(Sink& s, bool v) { s.boolean(v); }
void write_value(Sink& s, double v) { s.f64(v); }
void write_value(Sink& s, float v) { s.f32(v); }

}  // namespace orvane::core::serial
