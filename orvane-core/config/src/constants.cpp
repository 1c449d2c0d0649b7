/*
 * Turns environment settings into durations and strings, each with a fallback. Raw counts go
 * through the saturating converters, so a huge value becomes Duration::max() instead of
 * overflowing the tick count.
 */
#include "orvane/core/config/constants.hpp"

namespace orvane::core::constants {

Duration saturating_seconds(std::uint64_t secs) noexcept {
  // duration_cast rounds towards zero, so max_secs whole seconds still fit in Duration. With
  // 64-bit nanosecond ticks the cap would be 9223372036, and 9223372037 would already saturate.
  constexpr auto max_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count());
  if (secs > max_secs) return Duration::max();
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(secs));
}

Duration saturating_millis(std::uint64_t millis) noexcept {
  constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count());
  if (millis > max_ms) return Duration::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(millis));
}

Duration env_duration_secs(const char* name, std::uint64_t default_secs) {
  return saturating_seconds(env_or<std::uint64_t>(name, default_secs));
}

Duration env_duration_ms(const char* name, std::uint64_t default_ms) {
  return saturating_millis(env_or<std::uint64_t>(name, default_ms));
}

std::string env_or_borrowed_str(const char* name, std::string_view fallback) {
  if (auto v = env::var(name)) return std::move(*v);
  return std::string(fallback);
}

}  // namespace orvane::core::constants
