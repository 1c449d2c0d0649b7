#pragma once
// Reading an enumeration without payloads by the names of its values, in declaration order.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/core/serial/source.hpp"

namespace orvane::mesh::detail {

/// The value whose name is `names[i]`; `expected` names the type in type errors.
template <class E, std::size_t N>
void read_enum(core::serial::Source& s, E& v, std::string_view expected,
               const std::array<std::string_view, N>& names) {
  const std::string name = s.enum_variant(expected);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != name) continue;
    s.enum_unit();
    v = static_cast<E>(i);
    return;
  }
  s.fail_unknown_variant(name, core::serial::one_of(names));
}

}  // namespace orvane::mesh::detail
