#pragma once
// Pretty JSON text from the compact writer's output, for files people read.

#include <string>
#include <string_view>

namespace orvane::core::detail {

/// Re-indents compact JSON text: two spaces per level, one member per line, ": " after keys,
/// empty containers kept as "{}" and "[]", no final line break.
std::string pretty_json(std::string_view compact);

}  // namespace orvane::core::detail
