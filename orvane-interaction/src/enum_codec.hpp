#pragma once
// Codec helpers of this library. The two enum forms: a plain name ("Gui"), and a name or {"Custom": text}
// (`PanelId`, `PanelKind`, `InputModality`, whose last variant is `Custom`); struct variants.

#include <array>
#include <string>
#include <string_view>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::interaction::detail {

namespace serial = core::serial;

template <std::size_t N>
std::size_t read_variant_index(serial::Source& s, const std::array<std::string_view, N>& names, std::string_view expected,
                               std::string& name_out) {
  name_out = s.enum_variant(expected);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name_out) return i;
  s.fail_unknown_variant(name_out, serial::one_of(names));
}

template <class E, std::size_t N>
void read_plain_enum(serial::Source& s, E& v, const std::array<std::string_view, N>& names, std::string_view expected) {
  std::string name;
  const std::size_t i = read_variant_index(s, names, expected, name);
  s.enum_unit();
  v = static_cast<E>(i);
}

template <class E, std::size_t N>
void write_plain_enum(serial::Sink& s, E v, const std::array<std::string_view, N>& names) {
  s.unit_variant(names[static_cast<std::size_t>(v)]);
}

/// T has `kind` (an enum whose last value is Custom) and `name` (the Custom text).
template <class T, std::size_t N>
void read_named_or_custom(serial::Source& s, T& v, const std::array<std::string_view, N>& names,
                          std::string_view expected) {
  std::string name;
  const std::size_t i = read_variant_index(s, names, expected, name);
  T out;
  out.kind = static_cast<decltype(out.kind)>(i);
  if (i + 1 == N) {
    if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "newtype variant");
    out.name = s.string("a string");
    s.enum_end();
  } else {
    s.enum_unit();
  }
  v = std::move(out);
}

template <class T, std::size_t N>
void write_named_or_custom(serial::Sink& s, const T& v, const std::array<std::string_view, N>& names) {
  const auto i = static_cast<std::size_t>(v.kind);
  if (i + 1 != N) return s.unit_variant(names[i]);
  s.variant_begin(names[i]);
  s.string(v.name);
  s.variant_end();
}

/// {"Name": {fields...}}: `body` writes the fields with `put`.
template <class F> void struct_variant(serial::Sink& s, std::string_view name, F&& body) {
  s.variant_begin(name);
  s.struct_begin(name);
  body();
  s.struct_end();
  s.variant_end();
}
template <class T> void put(serial::Sink& s, std::string_view name, const T& v) {
  s.field(name);
  write_value(s, v);
}

}  // namespace orvane::interaction::detail
