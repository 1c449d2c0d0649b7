#pragma once
// A bound on how deep the keys of a TOML document nest, checked on the text before the TOML
// library reads it. The library limits nested arrays and inline tables but not the parts of a
// dotted key or a table header, and it recurses once per part: a key of some 60,000 parts
// overflows the stack of the reading thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

inline constexpr std::size_t kMaxTomlKeyDepth = 128;

/// The first key whose path is longer than `kMaxTomlKeyDepth` parts, as "key nested more than
/// 128 levels deep at line L column C" (the column counts bytes). A key's path is the parts of
/// the table header above it, of the keys of the inline tables it sits in, and its own. Text
/// that is not TOML at all is left to the TOML reader.
std::optional<std::string> toml_key_depth_fault(std::string_view text);

}  // namespace orvane::core
