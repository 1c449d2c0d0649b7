#pragma once
// The escapes that every quoted form of the program shares (JSON text, debug text).

#include <string_view>

namespace orvane::core {

/// `\"`, `\\`, `\n`, `\r` or `\t` for those characters; empty for any other.
constexpr std::string_view common_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

}  // namespace orvane::core
