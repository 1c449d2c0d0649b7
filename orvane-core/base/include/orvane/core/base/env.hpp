#pragma once
// Reading the process environment the one way the whole program does it.
//
// A variable that is absent or whose value is not valid UTF-8 counts as unset; a set value is
// returned exactly as it is (no trimming, an empty value included). Numbers are an optional "+"
// followed by one or more ASCII digits, within the range of the type; nothing else parses.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core::env {

/// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

/// `bytes` as UTF-8 text: each maximal invalid subpart (a stray byte, or the start of a sequence
/// cut short) becomes one U+FFFD. Used to show and send file-system paths and peer names.
std::string utf8_lossy(std::string_view bytes);

/// The variable's value, or none when it is absent or not valid UTF-8.
std::optional<std::string> var(const char* name);
inline std::optional<std::string> var(const std::string& name) { return var(name.c_str()); }

/// True when `var(name)` would give a value.
bool is_set(const char* name);

/// An optional "+" and one or more ASCII digits, within 0..max of `T`.
template <std::unsigned_integral T>
constexpr std::optional<T> parse_unsigned(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

/// The variable parsed by `parse_unsigned`; none when unset or unparsable.
template <std::unsigned_integral T>
std::optional<T> number(const char* name) {
  const auto value = var(name);
  if (!value) return std::nullopt;
  return parse_unsigned<T>(*value);
}

/// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view text) noexcept;

/// "1" or "true" in any ASCII case.
bool is_switch_on(std::string_view value) noexcept;

}  // namespace orvane::core::env
