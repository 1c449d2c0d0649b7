#pragma once
// The pure helpers of the live visualization sessions list: a session's domain colour and how
// long ago it last changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui::sessions {

/// The colour of a known domain (compared exactly, case-sensitively); (160, 160, 170) for any
/// other domain or none.
std::array<std::uint8_t, 3> domain_color_rgb(std::optional<std::string_view> domain);

/// "just now" below 1 s, "12s ago" below 60 s (whole seconds, rounded), else "1.5m ago".
std::string format_session_age(float age_secs);

}  // namespace orvane::ui::sessions
