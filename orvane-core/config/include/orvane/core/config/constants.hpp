#pragma once
// The small reading functions behind every environment-driven constant. Each call reads its
// variable afresh (rules in env.hpp); a value that does not parse silently gives the default.
// The constants themselves are in constants/timeouts.hpp, constants/network.hpp,
// constants/display.hpp and constants/network_defaults.hpp.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "orvane/core/base/env.hpp"

namespace orvane::core::constants {

/// Durations of the constants and the configuration. Values beyond its range (about 292 years)
/// saturate at Duration::max() rather than wrap.
using Duration = std::chrono::nanoseconds;

Duration saturating_seconds(std::uint64_t secs) noexcept;
Duration saturating_millis(std::uint64_t millis) noexcept;

/// The variable's number (optional "+", ASCII digits, in range of T), else `fallback`.
template <std::unsigned_integral T>
T env_or(const char* name, T fallback) {
  return env::number<T>(name).value_or(fallback);
}

/// `env_or` seconds.
Duration env_duration_secs(const char* name, std::uint64_t default_secs);
/// `env_or` milliseconds.
Duration env_duration_ms(const char* name, std::uint64_t default_ms);
/// The variable's value (possibly empty), else `fallback`.
std::string env_or_borrowed_str(const char* name, std::string_view fallback);

}  // namespace orvane::core::constants
