/*
 * Gives sessions a colour by domain and a short text for their age.
 */
#include "orvane/ui/sessions/live_sessions.hpp"

#include <fmt/format.h>

namespace orvane::ui::sessions {

std::array<std::uint8_t, 3> domain_color_rgb(std::optional<std::string_view> domain) {
  struct Entry {
    std::string_view name;
    std::array<std::uint8_t, 3> rgb;
  };
  static constexpr Entry kColors[] = {
      {"game", {220, 160, 80}},     {"health", {100, 180, 200}},      {"neural", {140, 120, 200}},
      {"physics", {180, 120, 220}}, {"ecology", {120, 170, 100}},     {"agriculture", {180, 160, 100}},
      {"measurement", {150, 150, 160}},
  };
  // The match is exact and case-sensitive; no domain and an unknown one both end in the grey
  // below.
  if (domain)
    for (const auto& e : kColors)
      if (e.name == *domain) return e.rgb;
  return {160, 160, 170};
}

// 0.5 gives "just now", 42 gives "42s ago" and 90 gives "1.5m ago". Minutes are the largest unit,
// so 7200 gives "120.0m ago".
std::string format_session_age(float age_secs) {
  if (age_secs < 1.0f) return "just now";
  if (age_secs < 60.0f) return fmt::format("{:.0f}s ago", age_secs);
  return fmt::format("{:.1f}m ago", age_secs / 60.0f);
}

}  // namespace orvane::ui::sessions
