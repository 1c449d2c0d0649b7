#pragma once
// Externally tagged unions of the older line protocol and of streamed items: a case without
// content is its name as a JSON string; a case with content is {"Name": content}. A case is an
// empty struct (unit), a struct with a field table (struct variant, table named
// "variant Union::Name"), or a struct for which `wrapped(alt)` names the one value it wraps.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::server::detail {

namespace serial = core::serial;

template <class Alt>
concept WrapsOneValue = requires(Alt& a) { wrapped(a); };

template <class Alt> void read_case(serial::Source& s, Alt& alt) {
  if constexpr (std::is_empty_v<Alt>) {
    s.enum_unit();  // the bare name, or the name with null
  } else {
    if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", WrapsOneValue<Alt> ? "newtype variant" : "struct variant");
    if constexpr (WrapsOneValue<Alt>) read_value(s, wrapped(alt));
    else serial::read_record(s, alt);
    s.enum_end();
  }
}

/// The text reader tracks only the innermost union it is in, and payloads hold unions of their
/// own (health states, layouts), so the value is buffered and read from the buffer.
template <class V, std::size_t N>
void read_union(serial::Source& outer, V& out, const std::array<std::string_view, N>& names, std::string_view expected) {
  static_assert(std::variant_size_v<V> == N);
  const serial::Content content = outer.buffer();
  if (content.type() != serial::Content::Type::String && content.type() != serial::Content::Type::Map) {
    outer.fail_invalid_type(content.unexpected(), expected);
  }
  serial::ContentSource s(content);
  const std::string name = s.enum_variant(expected);
  std::size_t index = N;
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) index = i;
  if (index == N) s.fail_unknown_variant(name, serial::one_of(names));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto read_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      std::variant_alternative_t<J, V> alt{};
      read_case(s, alt);
      out = std::move(alt);
    };
    ((index == I ? read_one(std::integral_constant<std::size_t, I>{}) : void()), ...);
  }(std::make_index_sequence<N>{});
}

template <class V, std::size_t N>
void write_union(serial::Sink& s, const V& value, const std::array<std::string_view, N>& names) {
  const std::string_view name = names[value.index()];
  std::visit(
      [&](const auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_empty_v<Alt>) {
          s.unit_variant(name);
        } else {
          s.variant_begin(name);
          if constexpr (WrapsOneValue<Alt>) write_value(s, wrapped(alt));
          else serial::write_record(s, alt);
          s.variant_end();
        }
      },
      value);
}

}  // namespace orvane::server::detail
