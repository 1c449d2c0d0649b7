#pragma once
// Debug forms: how the program shows its records and errors to developers (the start-up line's
// `command` field, the "Error: " line). Texts in double quotes with escapes, absent values as
// None, present ones as Some(...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::debug_form {

/// A text in double quotes: `"` and `\` escaped, \n \r \t \0, other control characters as \u{..}.
std::string quoted(std::string_view text);

inline std::string of(const std::string& text) { return debug_form::quoted(text); }
inline std::string of(bool b) { return b ? "true" : "false"; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::string of(T v) {
  return std::to_string(v);
}
template <class T>
std::string of(const std::optional<T>& v) {
  return v ? "Some(" + of(*v) + ")" : "None";
}
template <class T>
std::string of(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += of(v[i]);
  }
  return out + "]";
}

}  // namespace orvane::debug_form
