/*
 * Reads scalars, fixed-length number arrays and enum values from a Source, with a fixed
 * expectation text for each mismatch. The get overloads take plain values, and the arrays pass
 * each element through the double overload. A variant with a body is read in three steps:
 * begin_tagged, the caller's own read of the body, then end_tagged with the same text_form;
 * read_unit_enum does the whole job for variants without one. Control flow relies on the fail
 * calls not returning, so several switch branches end in one.
 */
#include "json_rules.hpp"

#include <cmath>
#include <limits>

#include "orvane/core/serial/json.hpp"

namespace orvane::scene::detail {

void fail_null(Source& s, std::string_view expected) {
  s.option_begin();  // consumes the null, so a text position points past it
  s.fail_invalid_type("unit value", expected);
}

void fail_kind(Source& s, std::string_view expected) {
  switch (s.peek()) {
    case Kind::Null: fail_null(s, expected);
    case Kind::String: {
      // The string is read before failing because the message carries its text.
      const std::string text = s.string(expected);
      s.fail_invalid_type(serial::unexpected_string(text), expected);
    }
    default:
      // Every other kind fails here with the source's own description of the value.
      s.string_view(expected);
      s.fail_invalid_type("value", expected);
  }
}

void get(Source& s, double& v) {
  // JSON has no NaN, so a NaN from a null-accepting read is the null itself.
  v = s.number("f64", true);
  if (std::isnan(v)) s.fail_invalid_type("unit value", "f64");
}

// Read as a double and then narrowed, so 0.1 becomes the nearest single; on null, v keeps its old
// value.
void get(Source& s, float& v) {
  const double d = s.number("f32", true);
  if (std::isnan(d)) s.fail_invalid_type("unit value", "f32");
  v = static_cast<float>(d);
}

void get(Source& s, bool& v) {
  no_null(s, "a boolean");
  v = s.boolean("a boolean");
}

void get(Source& s, std::string& v) {
  no_null(s, "a string");
  v = s.string("a string");
}

void get(Source& s, std::uint32_t& v) {
  no_null(s, "u32");
  // The source gets 4294967295 as its limit, which is what keeps the narrowing cast from losing
  // bits.
  v = static_cast<std::uint32_t>(s.unsigned_int("u32", std::numeric_limits<std::uint32_t>::max()));
}

void get(Source& s, NodeId& v) {
  no_null(s, "a string");
  v = NodeId::from(s.string_view("a string"));
}

namespace {
// Writes elements as they arrive, so a failure midway leaves the earlier ones in out. A short
// array fails with the count found: [1, 2] read with N = 3 stops at i = 2 and reports length 2.
// Surplus elements are left to end_fixed.
template <std::size_t N> void get_numbers(Source& s, double* out, std::string_view expected) {
  no_null(s, expected);
  s.seq_begin(expected);
  for (std::size_t i = 0; i < N; ++i) {
    if (!s.seq_next()) s.fail_invalid_length(i, expected);
    get(s, out[i]);
  }
  end_fixed(s, N);
}
}  // namespace

void get(Source& s, Point2D& v) {
  double xy[2];
  get_numbers<2>(s, xy, "an array of length 2");
  v = {xy[0], xy[1]};
}

void get(Source& s, Vec3& v) {
  double xyz[3];
  get_numbers<3>(s, xyz, "an array of length 3");
  v = {xyz[0], xyz[1], xyz[2]};
}

void get(Source& s, std::array<double, 16>& v) { get_numbers<16>(s, v.data(), "an array of length 16"); }

namespace {

std::string names_text(std::initializer_list<std::string_view> names) { return serial::one_of(names); }

// The index follows the order of the caller's list; names.size() means not found.
std::size_t find_name(std::initializer_list<std::string_view> names, std::string_view name) {
  std::size_t i = 0;
  for (auto n : names) {
    if (n == name) return i;
    ++i;
  }
  return names.size();
}

// Opens a one-member object and returns the member's name. The JSON text reader streams, so
// there the single-member check of a longer object happens after the first member (end_object);
// value-tree sources check the member count first.
std::string open_object(Source& s, bool& text_form) {
  text_form = dynamic_cast<serial::JsonTextSource*>(&s) != nullptr;
  if (!text_form) return s.enum_variant("string or map");
  s.map_begin("string or map");
  if (!s.map_next()) s.fail_invalid_value("map", "map with a single key");
  return s.string("variant identifier");
}

void end_object(Source& s, bool text_form) {
  if (!text_form) return s.enum_end();
  if (s.map_next()) s.fail_invalid_value("map", "map with a single key");
}

}  // namespace

// With names Orthographic and Perspective, {"Perspective": {...}} returns 1 and leaves the source
// at the inner object. A bare known name fails as lacking its body, an unknown one as an unknown
// variant.
std::size_t begin_tagged(Source& s, std::initializer_list<std::string_view> names, bool& text_form) {
  switch (s.peek()) {
    case Kind::String: {
      const std::string name = s.string("string or map");
      if (find_name(names, name) < names.size()) s.fail_invalid_type("unit variant", "struct variant");
      s.fail_unknown_variant(name, names_text(names));
    }
    case Kind::Map: {
      const std::string name = open_object(s, text_form);
      const std::size_t index = find_name(names, name);
      if (index == names.size()) s.fail_unknown_variant(name, names_text(names));
      if (s.peek() != Kind::Map) fail_kind(s, "struct variant");
      return index;
    }
    default: fail_kind(s, "string or map");
  }
}

void end_tagged(Source& s, bool text_form) { end_object(s, text_form); }

// Accepts both "Round" and {"Round": null}; with names Butt, Round, Square either gives 1.
std::size_t read_unit_enum(Source& s, std::initializer_list<std::string_view> names) {
  switch (s.peek()) {
    case Kind::String: {
      const std::string_view name = s.string_view("string or map");
      const std::size_t index = find_name(names, name);
      if (index == names.size()) s.fail_unknown_variant(name, names_text(names));
      return index;
    }
    case Kind::Map: {
      bool text_form = false;
      const std::string name = open_object(s, text_form);
      const std::size_t index = find_name(names, name);
      if (index == names.size()) s.fail_unknown_variant(name, names_text(names));
      if (s.peek() != Kind::Null) fail_kind(s, "unit");
      // Consumes the null, so that end_object next sees what follows the member.
      s.option_begin();
      end_object(s, text_form);
      return index;
    }
    default: fail_kind(s, "string or map");
  }
}

}  // namespace orvane::scene::detail
