#pragma once
// Codec helpers of this library. The two enum forms: a plain name ("Gui"), and a name or {"Custom": text}
// (`PanelId`, `PanelKind`, `InputModality`, whose last variant is `Custom`); struct variants.

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/record.hpp"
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

/// Reads the payload of a variant that has one: {"Name": payload}. Names the variant's form when
/// the bare name came instead.
template <class F> void read_payload(serial::Source& s, std::string_view form, F&& body) {
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", form);
  body();
  s.enum_end();
}

/// One alternative of a tagged union read into `out`: an empty struct is a bare name, any other
/// a struct variant read by its field table (whose `name` gives "struct variant Union::Name").
template <class Alt, class V> void read_alternative(serial::Source& s, V& out) {
  if constexpr (std::is_empty_v<Alt>) {
    s.enum_unit();
    out = Alt{};
  } else {
    Alt alt;
    read_payload(s, "struct variant", [&] { serial::read_record(s, alt); });
    out = std::move(alt);
  }
}

/// Runs `read` on a source that keeps track of nested unions. The text reader remembers only the
/// innermost union it is in, so a union whose payload holds another union is buffered first and
/// read from the buffer (whose reader keeps a stack); a buffer is read as it is.
template <class F> void with_union_source(serial::Source& s, F&& read) {
  if (auto* buffered = dynamic_cast<serial::ContentSource*>(&s)) return read(*buffered);
  const serial::Content content = s.buffer();
  serial::ContentSource source(content);
  read(source);
}

/// A std::variant whose alternatives are, in order, the variants called `names`.
template <class V, std::size_t N>
void read_tagged_union(serial::Source& s, V& out, const std::array<std::string_view, N>& names,
                       std::string_view expected) {
  static_assert(std::variant_size_v<V> == N);
  with_union_source(s, [&](serial::Source& u) {
    std::string name;
    const std::size_t i = read_variant_index(u, names, expected, name);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? read_alternative<std::variant_alternative_t<I, V>>(u, out) : void()), ...);
    }(std::make_index_sequence<N>{});
  });
}

}  // namespace orvane::interaction::detail

/// A field table inside namespace orvane::core::serial, `R` naming the record in the fields. For
/// a struct variant's payload NAME is "variant Union::Name", so that the reader expects
/// "struct variant Union::Name".
#define ORVANE_INTERACTION_RECORD(T, NAME, ...)                  \
  template <> struct Record<T> {                                 \
    using R = T;                                                 \
    static constexpr std::string_view name = NAME;               \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
