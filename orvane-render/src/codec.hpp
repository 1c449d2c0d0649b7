#pragma once
// Reading helpers of the render records: fixed-size number arrays and externally tagged variants.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/record.hpp"

namespace orvane::render::detail {

namespace serial = core::serial;

template <class T, std::size_t N> const std::string& array_expected() {
  static const std::string text = "an array of length " + std::to_string(N);
  return text;
}

template <class T, std::size_t N> void read_array(serial::Source& s, std::array<T, N>& v) {
  const std::string& expected = array_expected<T, N>();
  s.seq_begin(expected);
  for (std::size_t i = 0; i < N; ++i) {
    if (!s.seq_next()) s.fail_invalid_length(i, expected);
    read_value(s, v[i]);
  }
  s.seq_end_fixed(N, expected);
}
template <class T, std::size_t N> void write_array(serial::Sink& s, const std::array<T, N>& v) {
  s.tuple_begin();
  for (const T& x : v) write_value(s, x);
  s.tuple_end();
}
template <class T, std::size_t N> void read_arrays(serial::Source& s, std::vector<std::array<T, N>>& v) {
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) read_array(s, v.emplace_back());
}
template <class T, std::size_t N> void write_arrays(serial::Sink& s, const std::vector<std::array<T, N>>& v) {
  s.seq_begin();
  for (const auto& a : v) write_array(s, a);
  s.seq_end();
}

/// Reads the variant name of an externally tagged value; returns its position in `names`.
/// `has_payload` tells whether a body follows (then read it and call `end_tag`).
std::size_t read_tag(serial::Source& s, std::string_view expected, std::initializer_list<std::string_view> names,
                     bool& has_payload);
/// After the body of a tagged value: the object must hold no further key.
void end_tag(serial::Source& s);
/// As `read_tag` for variants that all carry a body: a bare name fails.
std::size_t read_struct_tag(serial::Source& s, std::string_view expected,
                            std::initializer_list<std::string_view> names);
/// A unit enumeration written as its name.
std::size_t read_unit_tag(serial::Source& s, std::string_view expected, std::initializer_list<std::string_view> names);

}  // namespace orvane::render::detail
